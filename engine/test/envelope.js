'use strict';
// The loudness of captured audio over time, for checks of fades: RMS per 10 ms window of interleaved
// float samples, and how long the level takes to go between silence and full.

// RMS of each 10 ms window (all channels together).
function windowLevels(samples, rate, channels = 2) {
  const size = Math.round(rate / 100) * channels;
  const levels = [];
  for (let start = 0; start + size <= samples.length; start += size) {
    let sum = 0;
    for (let i = start; i < start + size; i++) sum += samples[i] * samples[i];
    levels.push(Math.sqrt(sum / size));
  }
  return levels;
}

// Below -80 dB of full level counts as silence; within 1 dB of it as full.
const SILENT = 1e-4;
const FULL = 0.89;

// Spans in ms between silence and full level, in the order they happen: { kind: 'rise' | 'fall', at, ms },
// `at` the index of the window where the span starts. `full` is the level of the playing tone.
function transitions(levels, full) {
  const spans = [];
  let lastSilent = -1;
  let lastFull = -1;
  for (let i = 0; i < levels.length; i++) {
    const level = levels[i] / full;
    if (level < SILENT) {
      if (lastFull >= 0 && lastSilent < lastFull) spans.push({ kind: 'fall', at: lastFull, ms: (i - lastFull) * 10 });
      lastSilent = i;
    } else if (level >= FULL) {
      if (lastSilent >= 0 && lastFull < lastSilent) {
        spans.push({ kind: 'rise', at: lastSilent, ms: (i - lastSilent) * 10 });
      }
      lastFull = i;
    }
  }
  return spans;
}

module.exports = { windowLevels, transitions };
