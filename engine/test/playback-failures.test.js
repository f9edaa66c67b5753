'use strict';
// A current item whose server fails (or answers late) must cost that item an "error", never the engine:
// every call answers meanwhile, removing the item plays the next one, and a late answer still plays.
const test = require('node:test');
const assert = require('node:assert');
const net = require('net');

const { makeTone } = require('./audio-fixtures');
const { itemFor, httpItem, enqueue, sleep, jackPlayback, slowdown } = require('./playback-helpers');
const { callWorker } = require('./helpers');

const engine = jackPlayback(test, {
  mediaServer: true,
  prepare() {
    makeTone('tone-30s.flac', 30, 440);
    makeTone('next-10s.flac', 10, 660);
  },
});

// A port on loopback that refuses: bound once, then closed, so nothing listens there.
async function refusedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The script's calls must answer within this, whatever a server does (a bound on hanging, not on speed).
const ANSWER_MS = 3000 * slowdown;

async function answersPromptly(method, ...args) {
  let timer;
  const answered = callWorker(engine.player, method, ...args);
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve('timeout'), ANSWER_MS); });
  const outcome = await Promise.race([answered, timeout]);
  clearTimeout(timer);
  assert.notStrictEqual(outcome, 'timeout', `${method} did not call back within ${ANSWER_MS} ms`);
  return outcome[1];
}

// Bad items have no duration: the engine then asks the opening stream for it, which once waited on the network.
const failures = [
  { name: '404', query: 'status=404', errorWithinMs: 2000 },
  { name: '500', query: 'status=500' },
  { name: 'connection reset on every request', query: 'failTimes=1000&failStatus=0' },
  { name: 'refused', refused: true },
  // Nothing to fetch from: no connection for a server path, or no endpoint at all.
  { name: 'no connection', item: () => itemFor('bad', '/media/tone-30s.flac'), errorWithinMs: 2000 },
  { name: 'no endpoint', item: () => itemFor('bad', ''), errorWithinMs: 2000 },
];

for (const failure of failures) {
  test(`a current item that cannot be fetched (${failure.name}) errors, and the engine goes on`, async () => {
    const { player, watch, server } = engine;
    const since = Date.now();
    const bad = failure.item ? failure.item() : failure.refused
      ? itemFor('bad', '/media/tone-30s.flac',
        { connections: [{ uri: `http://127.0.0.1:${await refusedPort()}`, local: true, relay: false }] })
      : httpItem('bad', server, `tone-30s.flac?${failure.query}`);
    await enqueue(player, bad);
    await enqueue(player, httpItem('good', server, 'next-10s.flac', { duration: 10000 }));

    // While the bad item opens or fails, every call answers.
    for (const method of ['getState', 'getQueue']) await answersPromptly(method);
    const errored = await watch.record('error', (r) => r.identifier === 'bad' && r.state === 'error', since, 60000);
    if (failure.errorWithinMs)
      assert.ok(errored.at - since < failure.errorWithinMs * slowdown, `error after ${errored.at - since} ms`);
    assert.deepStrictEqual(await answersPromptly('getQueue'), ['bad', 'good']);
    assert.strictEqual((await answersPromptly('getState')).state, 'error');

    const removedAt = Date.now();
    await answersPromptly('remove', 'bad');
    await watch.record('the next item playing', (r) => r.identifier === 'good' && r.state === 'playing'
      && r.time > 0.5, removedAt, 20000);
    // The removed stream's reader was closed, so its waiting read ended.
    await watch.line('BASS: Closing stream bad.', since);
    await answersPromptly('stop');
  });
}

test('a current item whose server answers after 6 s plays normally, and calls answer meanwhile', async () => {
  const { player, watch, server } = engine;
  const since = Date.now();
  await enqueue(player, httpItem('late', server, 'next-10s.flac?delay=6000'));
  await sleep(500);
  const during = Date.now();
  const record = await answersPromptly('getState');
  assert.strictEqual(record.identifier, 'late');
  assert.ok(Date.now() - during < ANSWER_MS);
  await answersPromptly('getQueue');
  const playing = await watch.record('late item playing', (r) => r.identifier === 'late' && r.state === 'playing'
    && r.time > 0.5, since, 30000);
  assert.ok(playing.at - since >= 6000, `played after ${playing.at - since} ms`);
  assert.ok(Math.abs(playing.duration - 10) < 0.2, `duration ${playing.duration}`);
  await answersPromptly('stop');
});
