'use strict';
// The output device's idle machinery and transcoded items, on the JACK route against jackd's dummy
// driver (paced in real time).
const test = require('node:test');
const assert = require('node:assert');

const { makeTone } = require('./audio-fixtures');
const {
  localItem, httpItem, enqueue, state, stopAndWait, sleep, jackPlayback, slowdown,
} = require('./playback-helpers');

let tone;
const engine = jackPlayback(test, {
  mediaServer: true,
  prepare() {
    tone = makeTone('tone-30s.flac', 30, 440);
  },
});

const PAUSING_OUTPUT = 'BASS: Pausing audio output (after delay: 1)';

test('a resume within three seconds of a faded pause never pauses the device', async () => {
  const start = Date.now();
  await enqueue(engine.player, localItem('quick', tone));
  await engine.watch.record('playing', (r) => r.identifier === 'quick' && r.state === 'playing' && r.duration > 0, start);
  const pausedAt = Date.now();
  await new Promise((resolve) => engine.player.pause(false, resolve));
  await engine.watch.line('BASS: Stream quick is paused.', pausedAt);
  await sleep(1000);
  await new Promise((resolve) => engine.player.resume(resolve));
  await engine.watch.record('playing again', (r) => r.state === 'playing', pausedAt + 1000);
  await sleep(3500);
  assert.ok(!engine.watch.hasLine(PAUSING_OUTPUT, pausedAt), 'the output was paused although playback resumed');
  await stopAndWait(engine.player, engine.watch);
});

test('a faded pause pauses the device after 3 s and suspends it after 11 s more', async () => {
  const start = Date.now();
  await enqueue(engine.player, localItem('idle', tone));
  await engine.watch.record('playing', (r) => r.identifier === 'idle' && r.state === 'playing' && r.duration > 0, start);
  // An idle task still sleeping from an earlier stop would pause the output sooner; let it pass.
  await sleep(3500);
  const pausedAt = Date.now();
  await new Promise((resolve) => engine.player.pause(false, resolve));
  const faded = await engine.watch.line('BASS: Stream idle is paused.', pausedAt);
  const pausing = await engine.watch.line(PAUSING_OUTPUT, pausedAt, 8000);
  assert.ok(pausing.at - faded.at >= 2900, `output paused ${pausing.at - faded.at} ms after the fade ended`);
  const suspending = await engine.watch.line('BASS: Suspending quiescent device.', pausing.at, 16000);
  assert.ok(suspending.at - pausing.at >= 11000, `suspended after ${suspending.at - pausing.at} ms`);

  const resumedAt = Date.now();
  await new Promise((resolve) => engine.player.resume(resolve));
  await engine.watch.record('playing after suspension', (r) => r.state === 'playing', resumedAt);
  const before = (await state(engine.player)).time;
  await sleep(1000);
  assert.ok((await state(engine.player)).time > before + 0.5, 'the position moves again');
  await stopAndWait(engine.player, engine.watch);
});

test('a transcoded item plays, seeks with a new transcode request and reports its format', async () => {
  await fetch(`http://127.0.0.1:${engine.server.ports[0]}/_control/log?clear=1`);
  const start = Date.now();
  const item = httpItem('opus', engine.server, 'sine', {
    sourceVersion: '1',
    key: '/sine/60/realtime', // transcoded no faster than it plays: the seek must ask the engine.server again
    duration: 60000, // a transcode's length is only known from the engine.server
    part: { container: 'asf', codec: 'wmapro', sampleRate: 44100, channels: 2 },
  });
  await enqueue(engine.player, item);
  const playing = await engine.watch.record('transcode playing', (r) => r.identifier === 'opus' && r.state === 'playing' && r.codec === 'opus',
    start, 30000);
  assert.strictEqual(playing.transcoding, true);
  assert.strictEqual(playing.container, 'ogg');
  assert.strictEqual(playing.codec, 'opus');

  // "playing" comes with the item; the seek waits for the stream itself, which a slow transcode start
  // can hold up for seconds. A seek made while the stream still opens is dropped (see README).
  await engine.watch.line('BASS: Stream opus sprang to life', start, 30000);
  const seekAt = Date.now();
  engine.player.seekTime(6000);
  await engine.watch.record('after seek', (r) => r.identifier === 'opus' && r.time >= 6 && r.time < 8, seekAt, 10000);
  // The position moves at once; the reader asks the engine.server for the new transcode on its own thread.
  let transcodes = [];
  for (let attempt = 0; attempt < 150 * slowdown; attempt++) {
    const requests = await (await fetch(`http://127.0.0.1:${engine.server.ports[0]}/_control/log`)).json();
    transcodes = requests.filter((r) => r.url.includes('/transcode/universal/start'));
    if (transcodes.some((r) => /[?&]offset=6(\.0+)?(&|$)/.test(r.url))) break;
    await sleep(100);
  }
  assert.ok(transcodes.some((r) => /[?&]offset=6(\.0+)?(&|$)/.test(r.url)),
    `transcode requests: ${transcodes.map((r) => r.url).join('\n')}\nengine log since the seek:\n${engine.watch.linesSince(seekAt)}`);
  await stopAndWait(engine.player, engine.watch);
});
