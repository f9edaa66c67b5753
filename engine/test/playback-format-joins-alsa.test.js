'use strict';
// On the ALSA route the output takes the first item's format and the mixer converts what differs: an
// item of another sample rate or channel count than the one before it starts at the frame where that
// one ends, as written to a file PCM. The PCM is a pipe that takes about two seconds of audio a second,
// so the second item is ready before the first ends, as on a real device.
const test = require('node:test');
const fs = require('fs');
const os = require('os');
const path = require('path');
const assert = require('node:assert');

const { readFloatFile, pacedCaptureAlsaConfig } = require('./audio-fixtures');
const {
  JOINS, makeJoinTones, joinItem, checkJoin, soundSpan,
} = require('./format-joins');
const {
  privateHome, EngineWatch, enqueue, stopAndWait, pollUntil,
} = require('./playback-helpers');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-joins-'));
const capture = path.join(dir, 'out.raw');
process.env.ALSA_CONFIG_PATH = pacedCaptureAlsaConfig(capture, 76800);
delete process.env.TESSARA_JACK;
// The engine still runs at exit and may write a cache sidecar meanwhile: a leftover is no failure.
process.on('exit', () => { try { fs.rmSync(dir, { recursive: true, force: true, maxRetries: 3 }); } catch {} });

let player;
let watch;
let tones;

test.before(() => {
  privateHome();
  tones = makeJoinTones();
  const { AudioPlayer } = require('./helpers');
  player = new AudioPlayer();
  watch = new EngineWatch(player);
});

const size = () => (fs.existsSync(capture) ? fs.statSync(capture).size : 0);

// The format the output was last opened with, from the engine's log.
function outputFormat() {
  const last = (pattern) => watch.lines.map((l) => pattern.exec(l.message)).filter(Boolean).pop();
  // -1 is the default device, which the output opens first; a reset reopens it by its number.
  const device = last(/Device -?\d+ opened and sample rate is (\d+)/);
  const mixer = last(/Creating a mixer with sample rate \d+ and (\d+) channels/);
  assert.ok(device && mixer, 'the output was opened');
  return { rate: Number(device[1]), channels: Number(mixer[1]) };
}

// What the PCM took from byte `from` on, once it holds `seconds` and a little more from the first sound.
function captured(from, rate, channels, seconds) {
  return pollUntil('the capture', () => {
    const samples = readFloatFile(capture).subarray(Math.ceil(from / 4 / channels) * channels);
    const { first } = soundSpan(samples, channels);
    return samples.length / channels >= first + (seconds + 0.1) * rate ? samples : undefined;
  });
}

test('items of other rates and channel counts follow one another without a gap', async (t) => {
  for (const [index, [label, first, second]] of JOINS.entries()) {
    const [a, b] = [`join${index}-a`, `join${index}-b`];
    const from = size();
    const start = Date.now();
    await enqueue(player, joinItem(a, tones[first]));
    await enqueue(player, joinItem(b, tones[second]));
    await watch.line(`BASS: Stream ${b} ended`, start);
    assert.ok(watch.hasLine(`BASS: Stream ${b} starts in the mixer where ${a} ends.`, start), label);
    const { rate, channels } = outputFormat();
    t.diagnostic(`${label}: output at ${rate} Hz with ${channels} channels`);
    const seconds = tones[first].frames / tones[first].rate + tones[second].frames / tones[second].rate;
    const samples = await captured(from, rate, channels, seconds);
    await stopAndWait(player, watch);
    checkJoin(samples, rate, channels, tones[first], tones[second], label);
  }
});
