'use strict';
// Numbers that are not finite never reach the audio path: a setter given NaN, an infinity or text
// that converts to NaN keeps its previous value and logs a warning, and the output stays finite.
// One tone plays, paced in real time into a captured ALSA file PCM, while every case is tried.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { makeTone, readFloatFile, pacedCaptureAlsaConfig } = require('./audio-fixtures');
const { localItem, privateHome, enqueue, state, pollUntil, slowdown } = require('./playback-helpers');
const { callWorker } = require('./helpers');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-finite-'));
const capture = path.join(dir, 'out.raw');
// Takes samples about as fast as they play (0.1 s of 44.1 kHz stereo float at a time), so the tone is
// still playing while the cases run.
process.env.ALSA_CONFIG_PATH = pacedCaptureAlsaConfig(capture, 35280);
delete process.env.TESSARA_JACK;
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

const BAD_VALUES = [NaN, Infinity, -Infinity, 'abc'];
const EXPECTED_TEXT = ['NaN', 'Infinity', '-Infinity', 'NaN'];
// [method named in the warning, call with the bad value]
const SETTERS = [
  ['setVolume', (p, v) => p.setVolume(v)],
  ['setRate', (p, v) => p.setRate(v)],
  ['setPreamp', (p, v) => p.setPreamp(v)],
  ['setDsdGain', (p, v) => p.setDsdGain(v)],
  ['setEqualizerPreamp', (p, v) => p.setEqualizerPreamp(v)],
  ['setEqualizerValues', (p, v) => p.setEqualizerValues([60, 1000], [v, 0])],
  ['setEqualizerValues', (p, v) => p.setEqualizerValues([v, 1000], [3, 0])],
  ['seekTime', (p, v) => p.seekTime(v)],
  ['seekRelative', (p, v) => p.seekRelative(v)],
];

const WARNING = 1;
const size = () => (fs.existsSync(capture) ? fs.statSync(capture).size : 0);

let player;
const lines = [];

test.before(() => {
  privateHome();
  const { AudioPlayer } = require('./helpers');
  player = new AudioPlayer();
  player.setLoggerCallback(({ level, message }) => lines.push({ level, message }));
});

test.after(async () => {
  await callWorker(player, 'stop');
});

test('setters keep their value and the output stays finite when given NaN or an infinity', async () => {
  const tone = makeTone('tone-30s.flac', 30, 440);
  player.setVolume(50); // percent
  player.setRate(1);
  player.setEqualizerValues([60, 1000], [3, 0]);
  await enqueue(player, localItem('finite', tone));
  await pollUntil('the tone playing', async () => {
    const now = await state(player);
    return now.state === 'playing' && size() > 0 ? now : undefined;
  });
  player.seekTime(5000);
  await pollUntil('the seek', async () => ((await state(player)).time >= 5 ? true : undefined));
  const before = await state(player);

  const warningsBefore = lines.length;
  for (const [, call] of SETTERS) {
    for (const value of BAD_VALUES) call(player, value);
  }
  const expected = SETTERS.flatMap(([method]) => EXPECTED_TEXT.map((text) =>
    `Ignoring ${method}: not a finite number (${text}).`));
  // Log lines reach the script through its event loop; a fixed line after the cases marks their end.
  player.sendLog(2, 'finite cases done');
  await pollUntil('the cases logged', () =>
    (lines.slice(warningsBefore).some((l) => l.message.includes('finite cases done')) ? true : undefined));
  const warnings = lines.slice(warningsBefore).filter((l) => l.message.startsWith('Ignoring '));
  assert.deepStrictEqual(warnings.map((l) => l.message), expected);
  assert.ok(warnings.every((l) => l.level === WARNING), 'logged as warnings');

  // Half a second of audio played after every bad value.
  const mark = size();
  await pollUntil('more audio', () => (size() >= mark + 176400 ? true : undefined), 10000 * slowdown);
  const after = await state(player);
  assert.strictEqual(after.state, 'playing');
  assert.strictEqual(after.volume, before.volume);
  assert.strictEqual(after.rate, before.rate);
  assert.ok(after.time >= before.time, `no seek back: ${before.time} s, then ${after.time} s`);

  const samples = readFloatFile(capture);
  const bad = samples.findIndex((s) => !Number.isFinite(s));
  assert.strictEqual(bad, -1, `sample ${bad} of ${samples.length} is ${samples[bad]}`);
  const latest = samples.subarray(Math.floor(mark / 4));
  assert.ok(latest.some((s) => Math.abs(s) > 0.01), 'the tone is still audible');
});

test('an item gain that is not finite means no gain information', async () => {
  const since = lines.length;
  const tone = makeTone('tone-30s.flac', 30, 440);
  for (const [index, gain] of [Infinity, NaN].entries()) {
    await enqueue(player, localItem(`gain-${index}`, tone, { gain }));
  }
  player.sendLog(2, 'gain cases done');
  await pollUntil('the items logged', () =>
    (lines.slice(since).some((l) => l.message.includes('gain cases done')) ? true : undefined));
  const queued = lines.slice(since).map((l) => l.message).filter((m) => m.includes('Queueing stream'));
  assert.strictEqual(queued.length, 2, queued.join('\n'));
  for (const line of queued) assert.match(line, /gain nan dB/);
  const warnings = lines.slice(since).filter((l) => l.message.startsWith('Ignoring enqueue gain'));
  assert.deepStrictEqual(warnings.map((l) => l.message), [
    'Ignoring enqueue gain: not a finite number (Infinity).',
    'Ignoring enqueue gain: not a finite number (NaN).',
  ]);
});
