'use strict';
// Random transport and queue calls from several timers against a live queue for a minute: the
// engine must neither crash nor deadlock, and its final queue must agree with what the script did.
const test = require('node:test');
const assert = require('node:assert');

const { makeTone } = require('./audio-fixtures');
const { localItem, enqueue, sleep, jackPlayback } = require('./playback-helpers');
const { callWorker } = require('./helpers');

const DURATION_MS = Number(process.env.STRESS_SECONDS || 60) * 1000;

const engine = jackPlayback(test);

test('random calls from several timers neither crash nor deadlock the engine', async () => {
  const files = [makeTone('stress-1.flac', 3, 300), makeTone('stress-2.flac', 2, 400), makeTone('stress-3.flac', 4, 500)];
  let counter = 0;
  const queued = new Set();
  const removed = new Set();
  let slowestState = 0;
  let random = 12345;
  const next = (n) => {
    random = (random * 1103515245 + 12345) % 2147483648;
    return random % n;
  };

  const actions = [
    async () => {
      const id = `s${counter++}`;
      queued.add(id);
      await enqueue(engine.player, localItem(id, files[next(files.length)]));
    },
    async () => {
      const ids = [...queued].filter((id) => !removed.has(id));
      if (!ids.length) return;
      const id = ids[next(ids.length)];
      removed.add(id);
      await callWorker(engine.player, 'remove', id);
    },
    () => callWorker(engine.player, 'pause', next(2) === 0),
    () => callWorker(engine.player, 'resume'),
    () => engine.player.seekTime(next(3000)),
    () => engine.player.seekRelative(next(2000) - 1000),
    async () => {
      await callWorker(engine.player, 'stop');
      for (const id of queued) removed.add(id);
    },
    () => engine.player.setRate([0.75, 1, 1.25][next(3)]),
    async () => {
      const asked = Date.now();
      const [error, record] = await callWorker(engine.player, 'getState');
      assert.strictEqual(error, null);
      assert.strictEqual(typeof record.state, 'string');
      slowestState = Math.max(slowestState, Date.now() - asked);
    },
  ];

  const end = Date.now() + DURATION_MS;
  const timers = [40, 70, 110, 170].map(async (interval) => {
    while (Date.now() < end) {
      await actions[next(actions.length)]();
      await sleep(interval);
    }
  });
  await Promise.all(timers);

  // Whatever is left in the engine was queued, was not removed, and has not finished playing.
  await callWorker(engine.player, 'resume');
  const [, queue] = await callWorker(engine.player, 'getQueue');
  for (const id of queue) {
    assert.ok(queued.has(id), `unknown item ${id} in the queue`);
    assert.ok(!removed.has(id), `removed item ${id} still in the queue`);
  }
  const [, record] = await callWorker(engine.player, 'getState');
  assert.ok(record.identifier === '' || queue.includes(record.identifier));
  console.log(`# slowest getState answer: ${slowestState} ms over ${counter} items queued`);
});
