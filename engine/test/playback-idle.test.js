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
  // An ordinary resume of a suspended device is no failure: no error line, no reset of the whole system.
  assert.ok(!engine.watch.hasLine('BASS: Error resuming', resumedAt), engine.watch.linesSince(resumedAt));
  await stopAndWait(engine.player, engine.watch);
});

// A live transcode moves by a new transcode request at the asked offset and plays on from there, whether the
// seek comes once the stream is open or while its decoder still waits for the transcode's first pages.
for (const { name, seekMs, when } of [
  { name: 'once its stream is open', seekMs: 6000, when: 'open' },
  { name: '800 ms after it reports playing', seekMs: 4000, when: 'playing' },
]) {
  test(`a transcoded item seeks with a new transcode request ${name} and plays on`, async () => {
    await fetch(`http://127.0.0.1:${engine.server.ports[0]}/_control/log?clear=1`);
    const start = Date.now();
    const item = httpItem(`opus-${when}`, engine.server, 'sine', {
      sourceVersion: '1',
      key: '/sine/60/realtime', // transcoded no faster than it plays: the seek must ask the server again
      duration: 60000, // a transcode's length is only known from the server
      part: { container: 'asf', codec: 'wmapro', sampleRate: 44100, channels: 2 },
    });
    const id = item.identifier;
    await enqueue(engine.player, item);
    // "playing" comes with the item, before the transcode's first pages have arrived and its stream is open.
    await engine.watch.record('playing', (r) => r.identifier === id && r.state === 'playing', start, 30000);
    if (when === 'open') await engine.watch.line(`BASS: Stream ${id} sprang to life`, start, 30000);
    else await sleep(800);

    const seekAt = Date.now();
    engine.player.seekTime(seekMs);
    const seconds = seekMs / 1000;
    const landed = await engine.watch.record('after seek', (r) => r.identifier === id && r.state === 'playing' && r.time >= seconds
      && r.time < seconds + 2, seekAt, 15000 * slowdown);
    // It plays on from there: the position moves and the item never fails.
    await engine.watch.record('playing on', (r) => r.identifier === id && r.state === 'playing' && r.time >= landed.time + 1,
      Date.now(), 15000 * slowdown);
    assert.strictEqual(landed.transcoding, true);
    assert.strictEqual(landed.container, 'ogg');
    assert.strictEqual(landed.codec, 'opus');
    const failed = engine.watch.records.filter((r) => r.identifier === id && r.state === 'error');
    assert.deepStrictEqual(failed, [], `the item failed; engine log since the seek:\n${engine.watch.linesSince(seekAt)}`);
    assert.ok(!engine.watch.hasLine(`BASS: Opening stream ${id} failed.`, start), engine.watch.linesSince(start));

    const requests = await (await fetch(`http://127.0.0.1:${engine.server.ports[0]}/_control/log`)).json();
    const transcodes = requests.filter((r) => r.url.includes('/transcode/universal/start'));
    const offset = new RegExp(`[?&]offset=${seconds}(\\.0+)?(&|$)`);
    assert.ok(transcodes.some((r) => offset.test(r.url)),
      `transcode requests: ${transcodes.map((r) => r.url).join('\n')}\nengine log since the seek:\n${engine.watch.linesSince(seekAt)}`);
    await stopAndWait(engine.player, engine.watch);
  });
}
