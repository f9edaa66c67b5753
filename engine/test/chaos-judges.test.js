'use strict';
// The chaos run's verdicts on what it sees, fed by hand: a friendly pass must fail on a healthy item
// in "error" or one that does not play, and must not blame the engine for what the calls did; the
// script's thread fails on a long call or a blocked loop.
const test = require('node:test');
const assert = require('node:assert');
const { PlaybackJudge } = require('./chaos/playback-judge');
const { ScriptThreadWatch } = require('./chaos/script-thread');

const STALL_MS = 10000;
let nextId = 1;
const call = (judge, name, at, subject) => judge.onCall({ name, id: nextId++, args: '', subject }, at);
// Items of 30 s unless a test says otherwise.
const record = (judge, state, identifier, time, at, duration = 30) => judge.onRecord({ state, identifier, time, duration }, at);

test('a healthy item that reaches "error" fails the friendly pass, with its history', () => {
  const judge = new PlaybackJudge({ stallMs: STALL_MS });
  call(judge, 'enqueue', 0, { identifier: 'a', paused: false });
  assert.strictEqual(record(judge, 'buffering', 'a', 0, 100), null);
  call(judge, 'seekTime', 900, { seekMs: 4000 });
  const failure = record(judge, 'error', 'a', 4, 1200);
  assert.strictEqual(failure.identifier, 'a');
  assert.match(failure.reason, /"a".*"error"/);
  assert.strictEqual(judge.history('a').length, 4);
});

test('items that play, one after the other, pass', () => {
  const judge = new PlaybackJudge({ stallMs: STALL_MS });
  record(judge, 'playing', 'a', 0, 0);
  record(judge, 'playing', 'a', 1.1, 1100);
  record(judge, 'playing', 'a', 2.2, 2200);
  assert.strictEqual(record(judge, 'playing', 'b', 0, 2300), null);
  record(judge, 'playing', 'b', 1, 3300);
  assert.strictEqual(record(judge, 'stopped', '', -1, 4400), null);
  assert.strictEqual(judge.check(60000), null);
});

// The verdict on an item that stopped being current comes once its last log lines had time to come.
const ended = (judge, identifier, state, time, at) => {
  assert.strictEqual(record(judge, state, identifier, time, at), null);
  return judge.check(at + 1500);
};

test('an item that ends without advancing fails unless a call excuses it', () => {
  const stuck = new PlaybackJudge({ stallMs: STALL_MS });
  record(stuck, 'buffering', 'a', 0, 0);
  record(stuck, 'buffering', 'a', 0, 1000);
  assert.match(ended(stuck, 'b', 'playing', 0, 2000).reason, /"a" was current/);

  for (const [name, subject] of [['pause'], ['stop'], ['playPause'], ['seekTime', { seekMs: 29000 }],
    ['seekRelative', { seekByMs: 28500 }]]) {
    const judge = new PlaybackJudge({ stallMs: STALL_MS });
    record(judge, 'buffering', 'a', 0, 0);
    call(judge, name, 500, subject);
    assert.strictEqual(ended(judge, 'b', 'playing', 0, 2000), null, name);
  }

  // A seek far from the end cannot end the item.
  const sought = new PlaybackJudge({ stallMs: STALL_MS });
  record(sought, 'buffering', 'a', 0, 0);
  call(sought, 'seekTime', 500, { seekMs: 10000 });
  assert.match(ended(sought, 'b', 'playing', 0, 2000).reason, /"a" was current/);

  const removed = new PlaybackJudge({ stallMs: STALL_MS });
  record(removed, 'playing', 'a', 0, 0);
  call(removed, 'remove', 500, { identifier: 'b' });
  assert.match(ended(removed, 'c', 'playing', 0, 1000).reason, /"a" was current/);

  // A remove of the next item that takes effect once it has become current.
  const late = new PlaybackJudge({ stallMs: STALL_MS });
  record(late, 'playing', 'a', 0, 0);
  record(late, 'playing', 'a', 1, 1000);
  call(late, 'remove', 1100, { identifier: 'b' });
  record(late, 'buffering', 'b', 0, 1200);
  assert.strictEqual(ended(late, 'c', 'playing', 0, 1500), null);
});

test('a jump ahead faster than any rate plays is a seek on a paced output, unless the item gave its last byte', () => {
  const judge = new PlaybackJudge({ stallMs: STALL_MS });
  record(judge, 'buffering', 'a', 0, 0);
  record(judge, 'playing', 'a', 30, 400);
  assert.notStrictEqual(ended(judge, 'b', 'playing', 0, 800), null);

  // On an unpaced output an item may play to its end between two records; the log tells.
  const unpaced = new PlaybackJudge({ stallMs: STALL_MS, paced: false });
  record(unpaced, 'playing', 'a', 0, 0);
  record(unpaced, 'playing', 'a', 8, 400);
  assert.strictEqual(ended(unpaced, 'b', 'playing', 0, 800), null, 'moving on without a seek plays');
  call(unpaced, 'seekTime', 2000, { seekMs: 2000 });
  record(unpaced, 'playing', 'b', 2, 2100);
  assert.strictEqual(record(unpaced, 'playing', 'c', 0, 2200), null);
  unpaced.onLog('BASS: Stream b gave last byte at 10.0 sec (mixer time 8.1 sec).', 2300);
  assert.strictEqual(unpaced.check(4000), null);
});

test('an item standing still fails once it has stood still too long while not paused by a call', () => {
  const judge = new PlaybackJudge({ stallMs: STALL_MS });
  record(judge, 'buffering', 'a', 0, 0);
  assert.strictEqual(judge.check(STALL_MS - 100), null);
  call(judge, 'pause', STALL_MS - 50);
  assert.strictEqual(judge.check(3 * STALL_MS), null, 'paused time does not count');
  call(judge, 'resume', 3 * STALL_MS);
  assert.strictEqual(judge.check(3 * STALL_MS + 10), null);
  assert.match(judge.check(3 * STALL_MS + 100).reason, /"a" has been current/);

  // Resume without a current item leaves the player paused, as the engine does.
  const early = new PlaybackJudge({ stallMs: STALL_MS });
  call(early, 'pause', 0);
  call(early, 'resume', 10);
  record(early, 'buffering', 'a', 0, 100);
  assert.strictEqual(early.check(3 * STALL_MS), null);

  // A record that says "paused" while no call paused the player is a stand-still like any other.
  const said = new PlaybackJudge({ stallMs: STALL_MS });
  record(said, 'paused', 'a', 0, 0);
  assert.notStrictEqual(said.check(STALL_MS + 100), null);

  // The output route coming back, and a seek of an item transcoded in real time, start it again.
  const restarted = new PlaybackJudge({ stallMs: STALL_MS });
  call(restarted, 'enqueue', 0, { identifier: 'live', paused: false, realtime: true });
  record(restarted, 'buffering', 'live', 0, 0);
  restarted.onRouteEvent(STALL_MS - 100);
  call(restarted, 'seekTime', 2 * STALL_MS - 200, { seekMs: 4000 });
  assert.strictEqual(restarted.check(3 * STALL_MS - 300), null);
  assert.notStrictEqual(restarted.check(3 * STALL_MS), null);

  const toggled = new PlaybackJudge({ stallMs: STALL_MS });
  record(toggled, 'playing', 'a', 0, 0);
  call(toggled, 'playPause', 100);
  assert.strictEqual(toggled.check(3 * STALL_MS), null, 'a playPause may have paused');
  call(toggled, 'resume', 3 * STALL_MS);
  assert.notStrictEqual(toggled.check(5 * STALL_MS), null);
});

test('the script\'s thread fails on a long synchronous call or a blocked loop, and keeps the worst', () => {
  const watch = new ScriptThreadWatch({ call: 20, loop: 50 });
  assert.strictEqual(watch.onReturned({ id: 1, name: 'setLoggerCallback', ms: 60, ranMs: 60, waitedMs: 0 }), null);
  watch.start();
  assert.strictEqual(watch.onReturned({ id: 2, name: 'setVolume', ms: 0.3, ranMs: 0.3, waitedMs: 40 }), null);
  assert.strictEqual(watch.onLoopDelay({ delayMs: 90, blockedMs: 12, ranMs: 5 }), null);
  assert.match(watch.onReturned({ id: 3, name: 'playPause', ms: 1800, ranMs: 1, waitedMs: 2 }), /playPause #3 1800\.0 ms/);
  assert.match(watch.onLoopDelay({ delayMs: 1805, blockedMs: 1801, ranMs: 3 }), /held for 1801\.0 ms.*playPause #3/);
  assert.strictEqual(watch.onLoopDelay({ delayMs: 40, blockedMs: 40, ranMs: 40 }), null);
  // A worker method asleep in libuv's queue lock: only its time on a CPU counts.
  assert.strictEqual(watch.onReturned({ id: 4, name: 'getState', worker: true, ms: 90, ranMs: 0.4, waitedMs: 0 }), null);
  assert.match(watch.onReturned({ id: 5, name: 'enqueue', worker: true, ms: 30, ranMs: 25, waitedMs: 0 }), /enqueue #5/);
  assert.match(watch.summary(), /playPause #3 1800\.0 ms .*worst loop delay 1805\.0 ms \(held at most 1801\.0 ms.*set-up: .* 60\.0 ms/);
});
