'use strict';
// Playback on the JACK route against jackd's dummy driver, which consumes audio in real time, with
// media from local files and from the media server fixture.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');

const { makeTone, decodeToFloat, readFloatFile, mediaDir } = require('./audio-fixtures');
const {
  localItem, httpItem, cacheDir, enqueue, state, stopAndWait, sleep, jackPlayback,
} = require('./playback-helpers');

let tone30;
const engine = jackPlayback(test, {
  mediaServer: true,
  prepare() {
    tone30 = makeTone('tone-30s.flac', 30, 440);
    for (const [name, freq] of [['part-a.flac', 330], ['part-b.flac', 440], ['part-c.flac', 550]])
      makeTone(name, 1.5, freq);
    makeTone('ramp-a.flac', 6, 300);
    makeTone('ramp-b.flac', 4, 600);
  },
});

test('a stopped engine answers queries and ignores transport', async () => {
  assert.deepStrictEqual(await state(engine.player), {
    state: 'stopped', time: -1, duration: 0, volume: 100, identifier: '', buffered: 0, rate: 0,
    dynamicBoost: false, silenceCompression: false, container: '', codec: '', bitrate: 0, transcoding: false,
    looping: false,
  });
  const [, queue] = await new Promise((resolve) => engine.player.getQueue((...args) => resolve(args)));
  assert.deepStrictEqual(queue, []);
  const since = Date.now();
  await new Promise((resolve) => engine.player.resume(resolve));
  await engine.watch.line("BASS: Can't resume, no current stream.", since);
  assert.strictEqual((await state(engine.player)).state, 'stopped');
});

test('a local file plays in real time; pause, resume and seek each report at once', async () => {
  engine.player.setStateChangeMaxInterval(1);
  const start = Date.now();
  await enqueue(engine.player, localItem('tone', tone30));
  // Until it has opened, a stream reports no format yet.
  const playing = await engine.watch.record('playing', (r) => r.state === 'playing' && r.duration > 0, start);
  assert.strictEqual(playing.identifier, 'tone');
  assert.strictEqual(playing.codec, 'flac');
  assert.ok(Math.abs(playing.duration - 30) < 0.1, `duration ${playing.duration}`);

  // Positions follow the clock of the paced device.
  const first = await state(engine.player);
  const firstAt = Date.now();
  await sleep(2000);
  const second = await state(engine.player);
  const elapsed = (Date.now() - firstAt) / 1000;
  assert.ok(Math.abs(second.time - first.time - elapsed) < 0.5, `moved ${second.time - first.time} in ${elapsed}`);
  // With a one-second interval, records keep coming while it plays.
  const recent = engine.watch.records.filter((r) => r.at >= firstAt && r.identifier === 'tone');
  assert.ok(recent.length >= 1, `records in 2 s: ${recent.length}`);

  let since = Date.now();
  await new Promise((resolve) => engine.player.pause(false, resolve));
  await engine.watch.record('paused', (r) => r.state === 'paused', since, 2000);
  await engine.watch.line('BASS: Stream tone is paused.', since); // the fade-out has ended
  const pausedAt = (await state(engine.player)).time;
  await sleep(800);
  assert.ok(Math.abs((await state(engine.player)).time - pausedAt) < 0.05, 'position holds while paused');

  since = Date.now();
  await new Promise((resolve) => engine.player.resume(resolve));
  await engine.watch.record('playing again', (r) => r.state === 'playing', since, 2000);

  since = Date.now();
  engine.player.seekTime(20000);
  const seeked = await engine.watch.record('record after seek', (r) => r.time >= 20 && r.time < 21.5, since, 3000);
  assert.strictEqual(seeked.identifier, 'tone');

  await stopAndWait(engine.player, engine.watch);
  assert.deepStrictEqual((await state(engine.player)).identifier, '');
  engine.player.setStateChangeMaxInterval(5);
});

test('three items from the media server play gaplessly', async () => {
  engine.player.setAudioStreamRecording(true);
  const recordings = cacheDir(engine.home);
  const before = new Set(fs.existsSync(recordings) ? fs.readdirSync(recordings) : []);
  const start = Date.now();
  for (const [id, name] of [['a', 'part-a.flac'], ['b', 'part-b.flac'], ['c', 'part-c.flac']])
    await enqueue(engine.player, httpItem(id, engine.server, name));
  await engine.watch.line('BASS: Stream c ended', start, 40000);
  engine.player.setAudioStreamRecording(false);
  assert.ok(engine.watch.hasLine('BASS: We\'re gaplessly connecting the two streams a -> b.', start));
  assert.ok(engine.watch.hasLine('BASS: We\'re gaplessly connecting the two streams b -> c.', start));

  const made = fs.readdirSync(recordings).filter((f) => !before.has(f) && f.startsWith('TessaraGapless'));
  const biggest = made.map((f) => path.join(recordings, f))
    .sort((x, y) => fs.statSync(y).size - fs.statSync(x).size)[0];
  const recorded = readFloatFile(biggest);
  const expected = ['part-a.flac', 'part-b.flac', 'part-c.flac']
    .map((name) => decodeToFloat(path.join(mediaDir, name)));
  const joined = new Float32Array(expected.reduce((n, a) => n + a.length, 0));
  let offset = 0;
  for (const part of expected) {
    joined.set(part, offset);
    offset += part.length;
  }
  assert.strictEqual(recorded.length, joined.length, 'the recording holds the three decodes, nothing more');
  const firstDifference = joined.findIndex((sample, i) => sample !== recorded[i]);
  assert.strictEqual(firstDifference, -1, `first differing sample ${firstDifference}`);
  await stopAndWait(engine.player, engine.watch);
});

test('ramps overlap the next item, which becomes current in the end ramp', async () => {
  engine.player.setStateChangeMaxInterval(1);
  const start = Date.now();
  await enqueue(engine.player, localItem('ra', path.join(mediaDir, 'ramp-a.flac'), { endRamp: '-30 1;-10 3' }));
  await enqueue(engine.player, localItem('rb', path.join(mediaDir, 'ramp-b.flac'), { startRamp: '-40 0;-30 1' }));
  const overlap = await engine.watch.line(/BASS: We're overlapping stream rb \(0x[0-9a-f]+\) by 2400 ms/, start, 20000);
  assert.ok(overlap);
  // The change from ra to rb closes ra with its last position first.
  const first = await engine.watch.record('rb current', (r) => r.identifier === 'rb', start, 20000);
  const index = engine.watch.records.indexOf(first);
  const closing = engine.watch.records[index - 1];
  assert.strictEqual(closing.identifier, 'ra');
  assert.ok(closing.time > 6 - 2.4 - 1.3 && closing.time <= 6 - 2.4 + 0.3, `ra closed at ${closing.time}`);
  await stopAndWait(engine.player, engine.watch);
  engine.player.setStateChangeMaxInterval(5);
});

test('a looping current item keeps an overlapping next item waiting', async () => {
  const start = Date.now();
  await enqueue(engine.player, localItem('la', path.join(mediaDir, 'ramp-a.flac'), { endRamp: '-30 1;-10 3' }));
  await engine.watch.record('la playing', (r) => r.identifier === 'la' && r.state === 'playing', start);
  engine.player.setLooping(true);
  await enqueue(engine.player, localItem('lb', path.join(mediaDir, 'ramp-b.flac'), { startRamp: '-40 0;-30 1' }));
  await engine.watch.line('BASS: Looping current stream.', start, 20000);
  assert.strictEqual((await state(engine.player)).identifier, 'la');
  assert.ok(engine.watch.hasLine('BASS: Pausing next stream, current stream la is looping: 1', start));
  await stopAndWait(engine.player, engine.watch);
});

test('a stopped item is closed at once: nothing of it sounds when the next item starts the output', async () => {
  const start = Date.now();
  await enqueue(engine.player, localItem('stopped', tone30));
  await engine.watch.record('playing', (r) => r.identifier === 'stopped' && r.state === 'playing' && r.time > 0.2, start);
  const since = Date.now();
  await stopAndWait(engine.player, engine.watch);
  await engine.watch.line('BASS: Closing stream stopped.', since, 5000);
});

test('an item whose file is missing reports an error until the script removes it', async () => {
  const start = Date.now();
  await enqueue(engine.player, localItem('missing', path.join(mediaDir, 'no-such-file.flac')));
  await enqueue(engine.player, localItem('after', path.join(mediaDir, 'part-a.flac')));
  await engine.watch.record('error', (r) => r.identifier === 'missing' && r.state === 'error', start);
  await new Promise((resolve) => engine.player.remove('missing', resolve));
  await engine.watch.record('next plays', (r) => r.identifier === 'after' && r.state === 'playing', start);
  await stopAndWait(engine.player, engine.watch);
});

test('a fully played item from the engine.server plays from the disk cache the next time', async () => {
  await fetch(`http://127.0.0.1:${engine.server.ports[0]}/_control/log?clear=1`);
  let start = Date.now();
  await enqueue(engine.player, httpItem('cached-1', engine.server, 'part-b.flac', { ratingKey: 'part-b' }));
  await engine.watch.line('BASS: Stream cached-1 ended', start, 20000);
  const firstRequests = await (await fetch(`http://127.0.0.1:${engine.server.ports[0]}/_control/log?clear=1`)).json();
  assert.ok(firstRequests.some((r) => r.url.includes('/media/part-b.flac')));

  start = Date.now();
  await enqueue(engine.player, httpItem('cached-2', engine.server, 'part-b.flac', { ratingKey: 'part-b' }));
  await engine.watch.line('BASS: Stream cached-2 ended', start, 20000);
  assert.ok(engine.watch.hasLine('Cache: Media was fully cached, just reading from disk.', start));
  const secondRequests = await (await fetch(`http://127.0.0.1:${engine.server.ports[0]}/_control/log`)).json();
  assert.deepStrictEqual(secondRequests.filter((r) => r.url.includes('/media/part-b.flac')), []);
});
