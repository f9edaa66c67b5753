'use strict';
// The JACK server goes away in the middle of a track and comes back: the next resume reconnects the
// engine to the new server and the track plays on from where it stopped, into the new server's ports.
// A server that comes back at another rate gets the track at its own pitch: the mixer is rebuilt.
const test = require('node:test');
const assert = require('node:assert');

const {
  makeTone, startJack, recordJackOutput,
} = require('./audio-fixtures');
const {
  localItem, enqueue, state, sleep, pollUntil, jackPlayback,
} = require('./playback-helpers');

let tone;
const engine = jackPlayback(test, { prepare() { tone = makeTone('tone-30s.flac', 30, 440); } });

const peak = (samples) => samples.reduce((max, s) => Math.max(max, Math.abs(s)), 0);

// The frequency of a tone recorded at `rate` (interleaved stereo), from the left channel's rising
// zero crossings between the first and the last.
function toneFrequency(samples, rate) {
  const crossings = [];
  for (let i = 2; i < samples.length; i += 2) {
    if (samples[i - 2] < 0 && samples[i] >= 0) crossings.push(i / 2);
  }
  if (crossings.length < 2) return 0;
  return ((crossings.length - 1) * rate) / (crossings[crossings.length - 1] - crossings[0]);
}

// The position, once it has moved on by `seconds`.
async function positionMoves(seconds) {
  const first = (await state(engine.player)).time;
  return pollUntil(`the position to move ${seconds} s from ${first}`, async () => {
    const now = (await state(engine.player)).time;
    return now - first >= seconds ? now : undefined;
  });
}

test('a JACK server restarted mid-track gets the rest of the track after resume', async () => {
  const start = Date.now();
  await enqueue(engine.player, localItem('restart', tone));
  await engine.watch.record('playing', (r) => r.state === 'playing' && r.duration > 0, start);
  await positionMoves(1);
  const before = await recordJackOutput(1);
  assert.ok(peak(before) > 0.05, `the first server hears the tone (peak ${peak(before)})`);

  // The server dies: the engine sees it go and its position holds.
  const killedAt = Date.now();
  process.kill(engine.jack.pid, 'SIGKILL');
  await engine.watch.line('JACK: Shutdown.', killedAt);
  await engine.jack.stop();
  await sleep(300);
  const held = (await state(engine.player)).time;
  await sleep(700);
  const still = (await state(engine.player)).time;
  assert.ok(Math.abs(still - held) < 0.1, `position holds without a server: ${held} -> ${still}`);

  // A new server under the same name; the engine reconnects to it (by itself, or at the resume,
  // whichever comes first) and playback goes on from there.
  const restartedAt = Date.now();
  engine.jack = await startJack();
  const resumedAt = Date.now();
  await new Promise((resolve) => engine.player.resume(resolve));
  await engine.watch.line('JACK: Activated.', restartedAt);
  await engine.watch.record('playing after resume', (r) => r.state === 'playing', resumedAt);
  const moved = await positionMoves(1);
  assert.ok(moved >= still + 1 && moved < still + 10, `played on from ${still}, now at ${moved}`);
  assert.strictEqual((await state(engine.player)).identifier, 'restart');
  const after = await recordJackOutput(1);
  assert.ok(peak(after) > 0.05, `the new server hears the tone (peak ${peak(after)})`);
});

test('a JACK server back at another rate plays the track at its pitch', async () => {
  const start = Date.now();
  await enqueue(engine.player, localItem('rate', tone));
  await engine.watch.record('playing', (r) => r.state === 'playing' && r.duration > 0, start);
  await positionMoves(1);
  const before = toneFrequency(await recordJackOutput(1), 48000);
  assert.ok(Math.abs(before - 440) < 5, `440 Hz at 48 kHz (${before})`);

  const killedAt = Date.now();
  process.kill(engine.jack.pid, 'SIGKILL');
  await engine.watch.line('JACK: Shutdown.', killedAt);
  await engine.jack.stop();
  const restartedAt = Date.now();
  engine.jack = await startJack({ rate: 44100 });
  const resumedAt = Date.now();
  await new Promise((resolve) => engine.player.resume(resolve));
  await engine.watch.line('BASS: Renderer format changed, rebuilding the mixer.', restartedAt);
  await engine.watch.record('playing after resume', (r) => r.state === 'playing', resumedAt);
  await positionMoves(1);
  // A mixer left at 48 kHz would play 48000 frames a second into a server that takes 44100: 404 Hz.
  const after = toneFrequency(await recordJackOutput(1), 44100);
  assert.ok(Math.abs(after - 440) < 5, `440 Hz at 44.1 kHz (${after})`);
});

test('a resume without a server reports paused, and playback goes on once a server is back', async () => {
  const start = Date.now();
  await enqueue(engine.player, localItem('serverless', tone));
  await engine.watch.record('playing', (r) => r.state === 'playing' && r.duration > 0, start);
  await positionMoves(1);
  await new Promise((resolve) => engine.player.pause(true, resolve));
  const killedAt = Date.now();
  process.kill(engine.jack.pid, 'SIGKILL');
  await engine.watch.line('JACK: Shutdown.', killedAt);
  await engine.jack.stop();

  // The resume finds no server: it says so, and the state says what really happens.
  const resumedAt = Date.now();
  await new Promise((resolve) => engine.player.resume(resolve));
  // The resume answers at once; its attempts to reach a server go on on the engine's own threads.
  await engine.watch.line('JACK: Could not open client, status:', resumedAt);
  await engine.watch.line('JACK: Unable to connect to JACK server.', resumedAt);
  const held = await state(engine.player);
  assert.strictEqual(held.state, 'paused');
  await sleep(1000);
  const still = await state(engine.player);
  assert.strictEqual(still.state, 'paused');
  assert.ok(Math.abs(still.time - held.time) < 0.1, `position holds without a server: ${held.time} -> ${still.time}`);

  // The server comes back: the engine plays on without another resume.
  const restartedAt = Date.now();
  engine.jack = await startJack();
  await engine.watch.record('playing once the server is back', (r) => r.state === 'playing', restartedAt);
  const moved = await positionMoves(1);
  assert.ok(moved >= still.time + 1, `played on from ${still.time}, now at ${moved}`);
  const after = await recordJackOutput(1);
  assert.ok(peak(after) > 0.05, `the new server hears the tone (peak ${peak(after)})`);
});
