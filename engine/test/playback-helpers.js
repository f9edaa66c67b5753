'use strict';
// What playback tests share: an engine with its log and state collected, items for local files and
// for the media server fixture, and waits on state records and log lines.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { callWorker } = require('./helpers');

// Sanitizer builds run the engine several times slower: TOLVAR_TEST_SLOWDOWN stretches every wait.
const slowdown = Number(process.env.TOLVAR_TEST_SLOWDOWN) || 1;

function itemFor(identifier, endpoint, extra = {}) {
  const { connections = [], part = {}, ...rest } = extra;
  return {
    identifier,
    connections,
    parts: [{ endpoint, container: 'flac', codec: 'flac', sampleRate: 44100, channels: 2, ...part }],
    source: 'server://test/com.tolvar.library',
    ratingKey: identifier,
    gain: -2000, // no gain: no limiter between the decoder and the mixer
    ...rest,
  };
}

function localItem(identifier, file, extra = {}) {
  return itemFor(identifier, `file://${file}`, extra);
}

function httpItem(identifier, server, name, extra = {}) {
  return itemFor(identifier, `/media/${name}`, {
    connections: [{ uri: `http://127.0.0.1:${server.ports[0]}`, local: true, relay: false }],
    ...extra,
  });
}

// A private HOME so the disk cache starts empty; set before the engine starts.
function privateHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-home-'));
  process.env.HOME = home;
  return home;
}

function cacheDir(home) {
  return path.join(home, 'Library', 'Caches', 'Media');
}

// Collects the engine's log lines and state records and lets tests wait for them.
class EngineWatch {
  constructor(player) {
    this.player = player;
    this.lines = [];
    this.records = [];
    this.waiters = [];
    player.setLoggerCallback(({ message }) => {
      this.lines.push({ at: Date.now(), message });
      this.check();
    });
    player.setStateChangeCallback((record) => {
      this.records.push({ at: Date.now(), ...record });
      this.check();
    });
  }

  check() {
    this.waiters = this.waiters.filter((waiter) => {
      const found = waiter.find();
      if (found === undefined) return true;
      clearTimeout(waiter.timer);
      waiter.resolve(found);
      return false;
    });
  }

  wait(description, find, timeoutMs = 20000) {
    const found = find();
    if (found !== undefined) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const waiter = { find, resolve };
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        const tail = this.lines.slice(-30).map((l) => l.message).join('\n');
        const records = this.records.slice(-5).map((r) => JSON.stringify(r)).join('\n');
        reject(new Error(`timed out waiting for ${description}; last log lines:\n${tail}\nlast state records:\n${records}`));
      }, timeoutMs * slowdown);
      this.waiters.push(waiter);
    });
  }

  // The log lines from `since` on, one message a line.
  linesSince(since) {
    return this.lines.filter((l) => l.at >= since).map((l) => l.message).join('\n');
  }

  // The first record at or after `since` that `match` accepts.
  record(description, match, since = 0, timeoutMs) {
    return this.wait(description, () => this.records.find((r) => r.at >= since && match(r)), timeoutMs);
  }

  // The first log line at or after `since` containing `text` (a string or a RegExp).
  line(text, since = 0, timeoutMs) {
    const test = typeof text === 'string' ? (m) => m.includes(text) : (m) => text.test(m);
    return this.wait(`log line ${text}`, () => this.lines.find((l) => l.at >= since && test(l.message)), timeoutMs);
  }

  hasLine(text, since = 0) {
    const test = typeof text === 'string' ? (m) => m.includes(text) : (m) => text.test(m);
    return this.lines.some((l) => l.at >= since && test(l.message));
  }
}

async function enqueue(player, item) {
  const [error] = await callWorker(player, 'enqueue', item);
  if (error) throw error;
}

async function state(player) {
  const [, record] = await callWorker(player, 'getState');
  return record;
}

async function stopAndWait(player, watch) {
  const since = Date.now();
  await callWorker(player, 'stop');
  await watch.record('stopped', (r) => r.state === 'stopped', since);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` (may be async) until it returns something other than undefined, and returns that.
async function pollUntil(description, probe, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs * slowdown;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${description}`);
    await sleep(50);
  }
}

// Registers the hooks of a playback test file: a private jackd (`jack`: its rate and period) and HOME, the engine on the JACK route,
// optionally the media server fixture over the test media, and a stop after each test so a failed one
// leaves nothing playing. Fields of the returned object are filled before the first test runs.
function jackPlayback(test, { mediaServer = false, prepare = () => {}, jack = {} } = {}) {
  const { startJack, mediaDir } = require('./audio-fixtures');
  const context = {};
  test.before(async () => {
    context.jack = await startJack(jack);
    process.env.TESSARA_JACK = '1';
    context.home = privateHome();
    prepare(context);
    if (mediaServer) {
      const { startMediaServer } = require('./fixtures/media-server');
      context.server = await startMediaServer({ mediaDir });
    }
    const { AudioPlayer } = require('./helpers');
    context.player = new AudioPlayer();
    context.watch = new EngineWatch(context.player);
  });
  test.afterEach(async () => {
    if ((await state(context.player)).state !== 'stopped') await stopAndWait(context.player, context.watch);
  }, { timeout: 30000 * slowdown });
  test.after(async () => {
    if (context.server) await context.server.close();
    if (context.jack) await context.jack.stop();
  });
  return context;
}

module.exports = {
  itemFor, localItem, httpItem, privateHome, cacheDir, EngineWatch, enqueue, state, stopAndWait, sleep, pollUntil,
  jackPlayback, slowdown,
};
