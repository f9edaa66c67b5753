'use strict';
// make chaos: for each route, a hostile media server and (on the JACK route) a jackd that comes and
// goes, a driver process making random engine calls for CHAOS_SECONDS, and a watchdog that fails the
// run on the first call that does not answer or holds the script's thread too long, and in a friendly
// pass (CHAOS_FAULTS=0) on the first healthy item that fails or stands still. Environment:
//   CHAOS_SECONDS  seconds of random calls per route (120)
//   CHAOS_SEED     seed of every random choice (printed; a fresh one when unset)
//   CHAOS_ROUTES   routes to run, comma-separated (jack,alsa)
//   CHAOS_LOOPS    concurrent call loops in the driver (4)
//   CHAOS_FAULTS   0: a friendly pass: a friendly media server and only healthy items (no failing
//                  parts, no refused connections, no items without parts), each of which must play (1)
//   TOLVAR_TEST_SLOWDOWN  stretches every time limit (sanitizer builds)
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Prng, seedFromEnv } = require('./prng');
const { HostileMediaServer, closedPort } = require('./hostile-server');
const { makeChaosMedia, mediaDir } = require('./media');
const { ROUTES, prepareRoute } = require('./routes');
const { Watchdog } = require('./watchdog');

const slowdown = Number(process.env.TOLVAR_TEST_SLOWDOWN) || 1;
const LIMITS = {
  call: 10000 * slowdown,
  state: 5000 * slowdown,
  exit: 10000 * slowdown,
  start: 60000 * slowdown,
  // The script's thread: the synchronous part of one engine call, and the longest event loop delay.
  syncCall: 20 * slowdown,
  loopDelay: 50 * slowdown,
  // Friendly pass: how long the current item may stand still while no call holds it.
  stall: 10000 * slowdown,
};

// A server that will not close in time must not hold up the verdict.
function closeWithin(server, ms) {
  return Promise.race([server.close(), new Promise((resolve) => setTimeout(resolve, ms))]);
}

async function runRoute(route, index, { seed, seconds, loops, media, faults }) {
  const prng = new Prng(seed).derive(0x1000 + index);
  const notes = [];
  let watchdog = null;
  const note = (text) => {
    notes.push({ at: Date.now(), text });
    if (watchdog) watchdog.onRouteEvent();
  };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tolvar-chaos-${route}-`));
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  const server = await new HostileMediaServer(prng.derive(1), { mediaDir, faultShare: faults ? 0.3 : 0 }).start();
  const refusedPort = await closedPort();
  const { env, jack } = await prepareRoute(route, dir, prng.derive(2), note);
  const config = {
    seed: Math.floor(prng.derive(3).next() * 0x100000000),
    server: server.urls[0],
    refusedPort,
    media,
    loops,
    logBase: path.join(dir, 'engine'),
    faults,
  };
  console.log(`chaos ${route}: ${seconds} s of random calls from ${loops} loops`
    + ` (media server ${server.urls[0]}, files in ${dir})`);
  watchdog = new Watchdog({ route, seed, seconds, env: { ...env, HOME: home }, config, limits: LIMITS, notes });
  if (jack) jack.run();
  const result = await watchdog.run();
  if (jack) await jack.stop();
  await closeWithin(server, 5000);
  const injected = [...server.faultCounts].map(([name, count]) => `${name} ${count}`).join(', ');
  const { stats } = result;
  const elapsed = result.failure ? result.failure.elapsed : result.elapsed;
  console.log(`chaos ${route}: ${result.ok ? 'passed' : 'FAILED'} after ${elapsed} s: ${stats.calls} calls, `
    + `${stats.records} state records, ${stats.logLines} log lines${jack ? `, ${jack.restarts} jackd restarts` : ''}; `
    + `${result.scriptThread}; ${result.playback ? `${result.playback}; ` : ''}server faults: ${injected || 'none'}`);
  if (result.ok) fs.rmSync(dir, { recursive: true, force: true });
  else console.log(`chaos ${route}: the engine's log file and HOME are kept in ${dir}`);
  return result;
}

async function main() {
  const seed = seedFromEnv(process.env.CHAOS_SEED);
  const seconds = Number(process.env.CHAOS_SECONDS || 120);
  const loops = Number(process.env.CHAOS_LOOPS || 4);
  const routes = (process.env.CHAOS_ROUTES || ROUTES.join(',')).split(',').filter(Boolean);
  const faults = process.env.CHAOS_FAULTS !== '0';
  console.log(`chaos: seed ${seed} (replay with CHAOS_SEED=${seed}), routes ${routes.join(', ')}, ${seconds} s each`
    + `${faults ? '' : ', friendly media server'}`);
  const media = makeChaosMedia();
  const failed = [];
  for (const route of routes) {
    // A route's choices follow from the seed and the route, whichever routes run with it.
    const result = await runRoute(route, ROUTES.indexOf(route), { seed, seconds, loops, media, faults });
    if (!result.ok) failed.push(`${route} (${result.failure.reason.split('\n')[0]})`);
  }
  console.log(failed.length ? `chaos: FAILED with seed ${seed}: ${failed.join('; ')}` : `chaos: passed (seed ${seed})`);
  // Stalled answers of the media server keep timers alive; the verdict is in.
  process.exit(failed.length ? 1 : 0);
}

module.exports = { main };
