'use strict';
// Joins between items of different sample rates or channel counts, and how to check one in captured
// output: constant-level 1 kHz tones of whole cycles, so that a gapless join is one unbroken tone.
const assert = require('node:assert');

const { makeMedia, decodeToFloat } = require('./audio-fixtures');
const { localItem } = require('./playback-helpers');

// One second of a 1 kHz sine at `rate` with `channels`, encoded as the extension says.
function makeJoinTone(name, rate, channels, extra = []) {
  return makeMedia(name, ['-f', 'lavfi', '-i', `sine=frequency=1000:sample_rate=${rate}:duration=1`,
    '-ac', String(channels), ...extra]);
}

const TONES = {
  'flac-44k-stereo': [44100, 2, 'flac'],
  'flac-48k-stereo': [48000, 2, 'flac'],
  'flac-96k-stereo': [96000, 2, 'flac'],
  'flac-44k-mono': [44100, 1, 'flac'],
  'mp3-44k-stereo': [44100, 2, 'mp3', ['-c:a', 'libmp3lame', '-b:a', '192k']],
};

// The format pairs whose joins are checked: first item -> second item.
const JOINS = [
  ['44.1k -> 48k', 'flac-44k-stereo', 'flac-48k-stereo'],
  ['48k -> 44.1k', 'flac-48k-stereo', 'flac-44k-stereo'],
  ['96k -> 44.1k', 'flac-96k-stereo', 'flac-44k-stereo'],
  ['mono -> stereo', 'flac-44k-mono', 'flac-44k-stereo'],
  ['stereo -> mono', 'flac-44k-stereo', 'flac-44k-mono'],
  ['MP3 44.1k -> FLAC 48k', 'mp3-44k-stereo', 'flac-48k-stereo'],
];

// Makes the tones; answers per tone its file, rate, channels and length in frames (FFmpeg's decode).
function makeJoinTones() {
  const tones = {};
  for (const [key, [rate, channels, extension, extra = []]] of Object.entries(TONES)) {
    const file = makeJoinTone(`join-${key}.${extension}`, rate, channels, extra);
    const frames = decodeToFloat(file).length / channels;
    tones[key] = { key, file, rate, channels, frames, extension };
  }
  return tones;
}

// The queue item for a tone; the part says its real format, as a server would.
function joinItem(identifier, tone) {
  const codec = tone.extension;
  return localItem(identifier, tone.file, {
    part: { container: codec, codec, sampleRate: tone.rate, channels: tone.channels },
  });
}

// RMS of `channels`-interleaved samples over frames [from, from + size).
function rms(samples, channels, from, size) {
  let sum = 0;
  for (let i = from * channels; i < (from + size) * channels; i++) sum += samples[i] * samples[i];
  return Math.sqrt(sum / (size * channels));
}

const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)];

const silentFrame = (samples, channels, frame) => {
  for (let c = 0; c < channels; c++) if (samples[frame * channels + c] !== 0) return false;
  return true;
};

// The first and last frames that are not silent.
function soundSpan(samples, channels) {
  const frames = Math.floor(samples.length / channels);
  let first = 0;
  while (first < frames && silentFrame(samples, channels, first)) first++;
  let last = frames - 1;
  while (last > first && silentFrame(samples, channels, last)) last--;
  return { first, last };
}

// Frames (from the first sound) where the tone breaks off further than 5 ms from the join: a recorder
// that fell behind on a busy machine loses whole periods of what the engine played. A sine follows
// x[n] = 2 cos(w) x[n-1] - x[n-2]; a frame that does not breaks it.
function breaksAwayFromJoin(samples, rate, channels, a) {
  const { first, last } = soundSpan(samples, channels);
  const join = first + Math.round((a.frames * rate) / a.rate);
  const c = 2 * Math.cos((2 * Math.PI * 1000) / rate);
  const breaks = [];
  for (let f = first + 2; f <= last; f++) {
    const predicted = c * samples[(f - 1) * channels] - samples[(f - 2) * channels];
    if (Math.abs(predicted - samples[f * channels]) > 0.01 && Math.abs(f - join) > rate / 200) breaks.push(f - first);
  }
  return breaks;
}

// Checks captured output (interleaved float at `rate` with `channels`) that holds tone `a` then tone `b`:
// from the first sample of a to the last of b lie exactly their lengths at the output rate (within
// 2 frames), no two silent frames follow each other, and no 1 ms window around the join is more than
// 1 dB below the tones' level.
function checkJoin(samples, rate, channels, a, b, label) {
  const { first, last } = soundSpan(samples, channels);
  assert.ok(last > first, `${label}: nothing was captured`);

  const lengthA = (a.frames * rate) / a.rate;
  const lengthB = (b.frames * rate) / b.rate;
  const span = last - first + 1;
  // A sine starts at 0: its first frame can pass for silence, which the tolerance covers.
  assert.ok(Math.abs(span - (lengthA + lengthB)) <= 2,
    `${label}: ${span} frames from the first sample to the last, expected ${lengthA} + ${lengthB}`);

  let run = 0;
  for (let f = first; f <= last; f++) {
    run = silentFrame(samples, channels, f) ? run + 1 : 0;
    assert.ok(run < 2, `${label}: silence at frame ${f - first} of ${span} (the join is at ${Math.round(lengthA)})`);
  }

  const window = Math.round(rate / 1000);
  const join = first + Math.round(lengthA);
  const levelA = median(Array.from({ length: 200 }, (_, i) => rms(samples, channels, join - 300 * window + i * window, window)));
  const levelB = median(Array.from({ length: 200 }, (_, i) => rms(samples, channels, join + 100 * window + i * window, window)));
  const floor = Math.min(levelA, levelB) * 10 ** (-1 / 20);
  assert.ok(floor > 0.01, `${label}: tone levels ${levelA} and ${levelB}`);
  for (let from = join - 20 * window; from < join + 20 * window; from++) {
    const level = rms(samples, channels, from, window);
    assert.ok(level >= floor, `${label}: a 1 ms window ${from - join} frames from the join is at `
      + `${(20 * Math.log10(level / Math.min(levelA, levelB))).toFixed(1)} dB`);
  }
}

module.exports = {
  JOINS, makeJoinTones, joinItem, checkJoin, breaksAwayFromJoin, soundSpan,
};
