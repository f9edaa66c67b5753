'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const path = require('path');
const { AudioPlayer, callWorker } = require('./helpers');

const player = new AudioPlayer();
const item = (identifier) => ({ identifier, connections: [], parts: [{ endpoint: '/library/parts/1', codec: 'flac' }] });

test('the first call of a process may be getState', () => {
  const script = `const { AudioPlayer } = require(${JSON.stringify(path.join(__dirname, '..', 'index.js'))});` +
    'new AudioPlayer().getState((e, s) => { console.log(JSON.stringify([e, s.state, s.identifier])); process.exit(0); });';
  const result = spawnSync(process.execPath, ['-e', script], { timeout: 30000, encoding: 'utf8' });
  assert.strictEqual(result.status, 0, result.stderr);
  assert.deepStrictEqual(JSON.parse(result.stdout), [null, 'stopped', '']);
});

test('every worker calls its callback exactly once with null first', async () => {
  const calls = [];
  const record = (name) => (...args) => calls.push([name, ...args]);
  player.enqueue(item('w-1'), record('enqueue'));
  player.remove('not-queued', record('remove'));
  player.pause(true, record('pause'));
  player.resume(record('resume'));
  player.getState(record('getState'));
  player.getQueue(record('getQueue'));
  player.getAudioDevices(record('getAudioDevices'));
  player.setAudioDevice('', record('setAudioDevice'));
  player.stop(record('stop'));
  const names = ['enqueue', 'remove', 'pause', 'resume', 'getState', 'getQueue', 'getAudioDevices',
    'setAudioDevice', 'stop'];
  while (calls.length < names.length) await callWorker(player, 'getQueue');
  await callWorker(player, 'getQueue');
  assert.deepStrictEqual(calls.map((c) => c[0]).sort(), names.slice().sort());
  for (const call of calls) {
    assert.strictEqual(call.length, 3, call[0]);
    assert.strictEqual(call[1], null, call[0]);
  }
  const results = Object.fromEntries(calls.map((c) => [c[0], c[2]]));
  for (const name of ['enqueue', 'remove', 'pause', 'resume', 'setAudioDevice', 'stop']) {
    assert.strictEqual(results[name], null, name);
  }
  // Workers run in parallel: getState may see the bare item before or after it failed to open.
  assert.ok(['stopped', 'buffering', 'playing', 'paused', 'error'].includes(results.getState.state),
    results.getState.state);
  assert.ok(Array.isArray(results.getQueue));
  assert.ok(Array.isArray(results.getAudioDevices));
});

test('workers whose callback is not a function still do their work', async () => {
  await callWorker(player, 'stop'); // workers run in parallel: the last test's stop may have come first
  player.enqueue(item('w-2'), undefined);
  player.enqueue(item('w-3'), 'not a function');
  let queue = [];
  while (queue.length < 2) [, queue] = await callWorker(player, 'getQueue');
  assert.deepStrictEqual(queue.slice().sort(), ['w-2', 'w-3']);
  player.stop(undefined);
  while (queue.length) [, queue] = await callWorker(player, 'getQueue');
  player.getState(42);
  player.getQueue(null);
  await callWorker(player, 'getState');
});

test('the queue holds the current and the next item', async () => {
  for (const id of ['q-1', 'q-2', 'q-3']) await callWorker(player, 'enqueue', item(id));
  assert.deepStrictEqual((await callWorker(player, 'getQueue'))[1], ['q-1', 'q-2']);
  await callWorker(player, 'remove', 'q-1');
  assert.deepStrictEqual((await callWorker(player, 'getQueue'))[1], ['q-2', 'q-3']);
  await callWorker(player, 'stop');
  assert.deepStrictEqual((await callWorker(player, 'getQueue'))[1], []);
});

test('a promise settled in a worker callback resumes at once', async () => {
  // Nothing else is pending: the continuation must not wait for some unrelated later callback.
  const [error, state] = await callWorker(player, 'getState');
  assert.strictEqual(error, null);
  const chained = await Promise.resolve(state).then((s) => s.state);
  assert.strictEqual(chained, 'stopped');
});
