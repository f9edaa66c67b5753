'use strict';
// Playback on the ALSA route: the output moves between PCMs of a test configuration, and a PCM that
// fails in the middle of playing is rebuilt by the next resume. The file PCMs take samples as fast as
// they come, so these checks look at bytes and log lines, not at the clock.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { makeTone, readFloatFile } = require('./audio-fixtures');
const { windowLevels, transitions } = require('./envelope');
const {
  localItem, privateHome, EngineWatch, enqueue, state, stopAndWait, sleep, pollUntil, slowdown,
} = require('./playback-helpers');
const { callWorker } = require('./helpers');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-alsa-'));
const capture = (name) => path.join(dir, `${name}.raw`);
const pcm = (name, file, description) =>
  `pcm.${name} { type file slave.pcm "null" file "${file}" format "raw" hint.description "${description}" }\n`;
// File PCMs take samples at once; this pipe takes them about as fast as they play, so a track is
// still playing when the test moves it.
fs.writeFileSync(path.join(dir, 'pace.sh'), [
  'while :; do',
  '  head -c 35280 > "$1.chunk"; [ -s "$1.chunk" ] || break',
  '  cat "$1.chunk" >> "$1"; sleep 0.1',
  'done',
  '',
].join('\n'));
// Paced like pace.sh, until the test asks it to fail: then the pipe closes, once.
fs.writeFileSync(path.join(dir, 'breakable.sh'), [
  'while :; do',
  `  if [ -e ${path.join(dir, 'break')} ]; then rm ${path.join(dir, 'break')}; exit 0; fi`,
  '  head -c 35280 > "$1.chunk"; [ -s "$1.chunk" ] || break',
  '  cat "$1.chunk" >> "$1"; sleep 0.1',
  'done',
  '',
].join('\n'));
const paced = (name) => `|sh ${path.join(dir, 'pace.sh')} ${capture(name)}`;
fs.writeFileSync(path.join(dir, 'asound.conf'), pcm('tolvar_out_a', paced('a'), 'Test output A')
  + pcm('tolvar_out_b', paced('b'), 'Test output B')
  // Takes about a second of audio, then the pipe closes and every later write fails.
  + pcm('tolvar_fail', '|head -c 400000 >/dev/null', 'Test output that fails')
  + pcm('tolvar_breakable', `|sh ${path.join(dir, 'breakable.sh')} ${capture('breakable')}`, 'Test output that breaks')
  + 'pcm.!default { type plug slave.pcm "tolvar_out_a" }\n');
process.env.ALSA_CONFIG_PATH = `/usr/share/alsa/alsa.conf:${path.join(dir, 'asound.conf')}`;
delete process.env.TESSARA_JACK;
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

let player;
let watch;
let tone;

test.before(() => {
  privateHome();
  tone = makeTone('tone-30s.flac', 30, 440);
  const { AudioPlayer } = require('./helpers');
  player = new AudioPlayer();
  watch = new EngineWatch(player);
});

const size = (file) => (fs.existsSync(file) ? fs.statSync(file).size : 0);

async function grows(file, description) {
  const before = size(file);
  for (let attempt = 0; attempt < 100 * slowdown; attempt++) {
    if (size(file) > before) return;
    await sleep(50);
  }
  const tail = watch.lines.slice(-25).map((l) => l.message).join('\n');
  assert.fail(`${description}: ${file} did not grow; last log lines:\n${tail}`);
}

async function growsTo(file, bytes, description) {
  for (let attempt = 0; attempt < 200 * slowdown && size(file) < bytes; attempt++) await sleep(50);
  assert.ok(size(file) >= bytes, `${description}: ${file} has ${size(file)} of ${bytes} bytes`);
}

test('setAudioDevice moves the playing output to another PCM and reports its name', async () => {
  const reports = [];
  player.setAudioDeviceChangeCallback((device) => reports.push(device.name));
  await enqueue(player, localItem('moving', tone));
  await grows(capture('a'), 'the default device');
  await callWorker(player, 'setAudioDevice', 'tolvar_out_b');
  await grows(capture('b'), 'the chosen device');
  while (!reports.includes('Test output B')) await sleep(20);
  assert.deepStrictEqual(reports.slice(-1), ['Test output B']);
  await stopAndWait(player, watch);
});

test('a PCM that fails while playing is rebuilt before the next resume plays', async () => {
  await callWorker(player, 'setAudioDevice', 'tolvar_fail');
  const start = Date.now();
  await enqueue(player, localItem('failing', tone));
  const died = await watch.line('BASS: Device died a painful death.', start);
  await callWorker(player, 'pause', true);
  const resumedAt = Date.now();
  await callWorker(player, 'resume');
  await watch.line('BASS: Resuming audio output', resumedAt);
  // The rebuilt output plays into a new pipe until that one fails too: audio flowed again.
  const again = await watch.line('BASS: Device died a painful death.', died.at + 1);
  assert.ok(again.at >= resumedAt);
  await stopAndWait(player, watch);
});

test('a device that fails mid-track plays on from the same place after resume', async () => {
  await callWorker(player, 'setAudioDevice', 'tolvar_breakable');
  const start = Date.now();
  await enqueue(player, localItem('breaking', tone));
  await watch.record('playing', (r) => r.identifier === 'breaking' && r.state === 'playing', start);
  await grows(capture('breakable'), 'the device before it fails');
  await pollUntil('a second played', async () => ((await state(player)).time >= 1 ? true : undefined));

  const brokenAt = Date.now();
  const deaths = () => watch.lines.filter((l) => l.at >= brokenAt && l.message.includes('Device died')).length;
  fs.writeFileSync(path.join(dir, 'break'), '');
  await watch.line('BASS: Device died a painful death.', brokenAt);
  const failed = await state(player);
  assert.strictEqual(failed.identifier, 'breaking');

  const resumedAt = Date.now();
  await callWorker(player, 'resume');
  await watch.line('BASS: Resuming audio output', resumedAt);
  await grows(capture('breakable'), 'the rebuilt device');
  // Neither back to the start nor skipped ahead: the track goes on from where the device failed.
  const first = await state(player);
  assert.ok(first.time > failed.time - 1 && first.time < failed.time + 2, `failed at ${failed.time}, resumed at ${first.time}`);
  const later = await pollUntil('a second more played', async () => {
    const record = await state(player);
    return record.time >= first.time + 1 ? record : undefined;
  });
  assert.strictEqual(later.identifier, 'breaking');
  assert.strictEqual(later.state, 'playing');
  assert.strictEqual(deaths(), 1, 'the rebuilt device keeps working');
  await stopAndWait(player, watch);
});

test('a failed device reports paused and plays on by itself once it is back', async () => {
  await callWorker(player, 'setAudioDevice', 'tolvar_breakable');
  const start = Date.now();
  await enqueue(player, localItem('recovering', tone));
  await watch.record('playing', (r) => r.identifier === 'recovering' && r.state === 'playing', start);
  await grows(capture('breakable'), 'the device before it fails');

  const brokenAt = Date.now();
  fs.writeFileSync(path.join(dir, 'break'), '');
  await watch.line('BASS: Device died a painful death.', brokenAt);
  const failed = await state(player);
  assert.strictEqual(failed.state, 'paused', 'nothing plays on a failed device');

  // The PCM opens again (a new pipe): the engine rebuilds the output and plays without a resume.
  await watch.record('playing again', (r) => r.identifier === 'recovering' && r.state === 'playing', brokenAt);
  await grows(capture('breakable'), 'the rebuilt device');
  const later = await pollUntil('a second more played', async () => {
    const record = await state(player);
    return record.time >= failed.time + 1 ? record : undefined;
  });
  assert.strictEqual(later.state, 'playing');
  await stopAndWait(player, watch);
});

test('a resume after a finished pause fade rises over 300 ms', async () => {
  await callWorker(player, 'setAudioDevice', 'tolvar_out_b');
  const start = Date.now();
  await enqueue(player, localItem('fading', tone));
  await watch.record('playing', (r) => r.identifier === 'fading' && r.state === 'playing', start);
  await grows(capture('b'), 'the device');
  const from = size(capture('b'));
  await sleep(500);
  const pausedAt = Date.now();
  await callWorker(player, 'pause', false);
  await watch.line('BASS: Stream fading is paused.', pausedAt);
  await sleep(500);
  const resumedFrom = size(capture('b'));
  await callWorker(player, 'resume');
  // The file trails the device by its buffer, longer on a loaded machine: wait for 1.5 s more of it.
  await growsTo(capture('b'), resumedFrom + 1.5 * 44100 * 8, 'the resumed device');
  await stopAndWait(player, watch);

  const samples = readFloatFile(capture('b')).subarray(Math.ceil(from / 8) * 2);
  const levels = windowLevels(samples, 44100);
  const full = Math.max(...levels);
  const spans = transitions(levels, full);
  const pause = spans.findIndex((span, i) => span.kind === 'fall' && spans[i + 1]?.kind === 'rise');
  assert.ok(pause >= 0, `pause and resume were captured: ${JSON.stringify(spans)}`);
  const rise = spans[pause + 1];
  // A logarithmic slide from -100 dB: -80 dB after a fifth of it, full at its end.
  assert.ok(rise.ms >= 200 && rise.ms <= 400, `resume rises over ${rise.ms} ms`);
});
