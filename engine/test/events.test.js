'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const path = require('path');
const { AudioPlayer, callWorker } = require('./helpers');

const player = new AudioPlayer();

function collectLogs(filter) {
  const messages = [];
  player.setLoggerCallback((entry) => { if (filter(entry.message)) messages.push(entry); });
  return messages;
}

async function settle() {
  // A worker round trip, then one more turn of the loop: every event posted before is delivered by then.
  await callWorker(player, 'getQueue');
  await new Promise((resolve) => setImmediate(resolve));
}

test('a burst of 100 sendLog calls arrives as 100 calls in order', async () => {
  const messages = collectLogs((m) => m.startsWith('burst '));
  for (let i = 0; i < 100; i++) player.sendLog(i % 4, `burst ${i}`);
  await settle();
  assert.deepStrictEqual(messages.map((e) => e.message), Array.from({ length: 100 }, (_, i) => `burst ${i}`));
  assert.deepStrictEqual(messages.map((e) => e.level), Array.from({ length: 100 }, (_, i) => i % 4));
});

test('script messages are format strings', async () => {
  const messages = collectLogs((m) => m.startsWith('fmt '));
  player.sendLog(2, 'fmt 100%% done');
  player.sendLog(2, 'fmt %d is dropped');
  player.sendLog(7, 'fmt level seven');
  player.sendLog('1', { toString: () => 'fmt converted' });
  await settle();
  assert.deepStrictEqual(messages, [
    { level: 2, message: 'fmt 100% done' },
    { level: 7, message: 'fmt level seven' },
    { level: 1, message: 'fmt converted' },
  ]);
});

test('events go to the function stored at delivery time', async () => {
  const early = collectLogs((m) => m === 'late registration');
  player.sendLog(2, 'late registration');
  const late = collectLogs((m) => m === 'late registration');
  await settle();
  assert.strictEqual(early.length, 0);
  assert.strictEqual(late.length, 1);
});

test('engine messages reach the log function', async () => {
  const messages = collectLogs((m) => m.startsWith('BASS: Network switched'));
  player.onNetworkChanged(2);
  player.onNetworkChanged(2);
  player.onNetworkChanged(1);
  await settle();
  assert.deepStrictEqual(messages.map((e) => [e.level, e.message]), [
    [2, 'BASS: Network switched to 2.'],
    [2, 'BASS: Network switched to 1.'],
  ]);
});

test('state records arrive on request and match getState', async () => {
  const records = [];
  let wake = null;
  player.setStateChangeCallback((state) => {
    records.push(state);
    if (wake) wake();
  });
  // The next record that satisfies `wanted`: records of the state before a call may still be on their way.
  const next = (wanted = () => true) => new Promise((resolve) => {
    wake = () => {
      if (!wanted(records.at(-1))) return;
      wake = null;
      resolve();
    };
  });

  // The state thread starts with the first queued item; queueing requests a record at once.
  let arrived = next();
  await callWorker(player, 'enqueue', { identifier: 'ev-1', connections: [], parts: [] });
  await arrived;
  // The item has nothing to play; stopped again, the record and getState agree.
  arrived = next((r) => r.state === 'stopped' && r.identifier === '');
  await callWorker(player, 'stop');
  await arrived;
  const [, state] = await callWorker(player, 'getState');
  assert.deepStrictEqual(records.at(-1), state);
  assert.deepStrictEqual(Object.keys(state), ['state', 'time', 'duration', 'volume', 'identifier', 'buffered',
    'rate', 'dynamicBoost', 'silenceCompression', 'container', 'codec', 'bitrate', 'transcoding', 'looping']);
  assert.strictEqual(state.state, 'stopped');
  assert.strictEqual(state.time, -1);

  // Re-enabling forces a record; disabled, records reach no one.
  player.disableStateChanges();
  const before = records.length;
  player.setVolume(0.5); // a changed volume would be reported within a poll
  player.enableStateChanges();
  arrived = next();
  await arrived;
  assert.ok(records.length > before);
  assert.strictEqual(records.at(-1).volume, 0.5);

  // A state function may call back into the engine.
  const inner = await new Promise((resolve) => {
    player.setStateChangeCallback(() => {
      player.sendLog(3, 'from inside the state function');
      player.getState((error, s) => resolve(s));
    });
  });
  assert.strictEqual(inner.state, 'stopped');
  player.setStateChangeCallback(() => {});
  await callWorker(player, 'stop');
});

test('the network cost is reported when the function is registered', async () => {
  const cost = await new Promise((resolve) => player.networkSetCostChangeCallback(resolve));
  assert.deepStrictEqual(cost, { constrained: false, expensive: false });
});

test('a loaded engine keeps the event loop alive', () => {
  // An unreferenced timer cannot keep a process alive; only the engine's wake-up handle can.
  const script = `require(${JSON.stringify(path.join(__dirname, '..', 'index.js'))});` +
    'setTimeout(() => process.exit(42), 50).unref();';
  const result = spawnSync(process.execPath, ['-e', script], { timeout: 30000 });
  assert.strictEqual(result.status, 42);
});

test('events are delivered under their async resource names', async () => {
  const asyncHooks = require('node:async_hooks');
  const types = new Map();
  const hook = asyncHooks.createHook({ init(id, type) { types.set(id, type); } }).enable();
  const seen = [];
  const note = () => seen.push(types.get(asyncHooks.executionAsyncId()));
  await new Promise((resolve) => {
    player.setLoggerCallback((entry) => { if (entry.message === 'resource name') { note(); resolve(); } });
    player.sendLog(2, 'resource name');
  });
  await new Promise((resolve) => player.networkSetCostChangeCallback(() => { note(); resolve(); }));
  // Registering asks the (running) state thread for a record at once.
  await new Promise((resolve) => player.setStateChangeCallback(() => { note(); resolve(); }));
  player.setStateChangeCallback(() => {});
  await new Promise((resolve) => player.getQueue(() => resolve()));
  hook.disable();
  assert.deepStrictEqual(seen, ['tolvar:onlog', 'tolvar:networkcostupdate', 'tolvar:onstatechanged']);
  assert.ok([...types.values()].includes('nan:AsyncWorker'));
});
