'use strict';
// The chaos driver: runs in a child process of the watchdog (watchdog.js), loads the engine and
// calls it at random from several concurrent loops until told to finish, then exits with
// process.exit(). It reports every call, state record and log line over IPC, and with each
// heartbeat the longest delay of its event loop since the last; it judges nothing itself: a stuck
// call simply never reports its end.
const fs = require('fs');
const http = require('http');
const { LoopDelayMeter } = require('./loop-delay');
const { Prng } = require('./prng');
const { Reporter } = require('./reporter');
const { ItemMaker } = require('./items');
const { NetworkChaos } = require('./network');
const { LocalHttpChaos } = require('./local-http');
const { pickAction } = require('./actions');

const config = JSON.parse(process.env.CHAOS_CONFIG || '{}');
const send = (message) => { if (process.connected) process.send(message); };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A fault of the driver itself: say so, so the watchdog does not blame the engine's exit code.
function harnessFault(error) {
  process.send({ t: 'exception', stack: String(error && error.stack ? error.stack : error) }, () => process.exit(70));
}
process.on('uncaughtException', harnessFault);
process.on('unhandledRejection', harnessFault);

function putDocument(docPath, body) {
  return new Promise((resolve, reject) => {
    const url = `${config.server}/_control/doc?path=${encodeURIComponent(docPath)}`;
    const request = http.request(url, { method: 'PUT' }, (response) => {
      response.resume();
      response.on('end', resolve);
    });
    request.on('error', reject);
    request.end(body);
  });
}

async function main() {
  const seed = new Prng(config.seed);
  const { AudioPlayer } = require('../../index.js');
  const player = new AudioPlayer();
  const reporter = new Reporter(player, send);
  const shared = { lastState: null, identifiers: [], playQueuePaths: [], playQueueIdentifiers: [], devices: null };

  reporter.sync('initializeFileLogging', config.logBase);
  reporter.sync('setLoggerCallback', ({ message }) => send({ t: 'log', line: message }));
  reporter.sync('setStateChangeCallback', (record) => {
    shared.lastState = record;
    send({ t: 'state', state: record.state, identifier: record.identifier, time: record.time, duration: record.duration });
  });
  // A record at least every second, so a silent state thread shows quickly.
  reporter.sync('setStateChangeMaxInterval', 1);
  reporter.sync('setPlayerInfo', { clientIdentifier: 'chaos', product: 'chaos', version: '1' });
  reporter.sync('setCacheMaxSize', 20 * 1024 * 1024);

  const localHttp = new LocalHttpChaos(seed.derive(1), reporter, { files: config.media.map((m) => m.file), sleep });
  localHttp.install();
  const network = new NetworkChaos(reporter,
    { server: config.server, refusedPort: config.refusedPort, localHttp, home: process.env.HOME });
  fs.mkdirSync(network.downloads, { recursive: true });
  network.install();
  await reporter.call('networkInitialize');

  const queueMaker = new ItemMaker(seed.derive(2), 'q', config);
  for (let k = 1; k <= 3; k++) {
    const docPath = `/playQueues/${k}`;
    await putDocument(docPath, queueMaker.playQueue(`q${k}`, 3 + k));
    shared.playQueuePaths.push(docPath);
    for (let i = 1; i <= 3 + k; i++) shared.playQueueIdentifiers.push(`q${k}-${i}`);
  }

  let finishing = false;
  process.on('message', (message) => { if (message && message.t === 'finish') finishing = true; });
  const loopDelay = new LoopDelayMeter();
  send({ t: 'ready', pid: process.pid });
  const beat = setInterval(() => send({ t: 'beat', loop: loopDelay.read() }), 250);

  const loops = Array.from({ length: config.loops }, async (_, n) => {
    const prng = seed.derive(100 + n);
    const ctx = {
      prng,
      friendly: !config.faults,
      items: new ItemMaker(prng, `c${n}-`, config),
      network,
      localHttp,
      call: (method, ...args) => reporter.call(method, ...args),
      sync: (method, ...args) => reporter.sync(method, ...args),
    };
    Object.defineProperties(ctx, Object.fromEntries(Object.keys(shared).map((key) => [key, {
      get: () => shared[key], set: (value) => { shared[key] = value; },
    }])));
    while (!finishing) {
      const { name, run } = pickAction(prng, ctx.friendly);
      send({ t: 'action', loop: n, name });
      await run(ctx);
      await sleep(prng.int(10, 250));
    }
  });
  await Promise.all(loops);
  // Every call made has answered (else the watchdog has given up on us already): leave with whatever
  // still plays, as a script that quits would.
  while (reporter.open.size) await sleep(50);
  clearInterval(beat);
  send({ t: 'exiting', loop: loopDelay.read() });
  process.exit(0);
}

// `node --test engine/test/` loads every file below test/: without a run to drive there is nothing to do.
if (process.env.CHAOS_CONFIG) main();
