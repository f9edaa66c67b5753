'use strict';
// The visualizer host seen from the script: configuration, ticks into the script's Buffers,
// palettes and loudness curves. The host is process-wide, so the order of these tests matters.
const test = require('node:test');
const assert = require('node:assert');
const { AudioPlayer } = require('..');

const player = new AudioPlayer();

function freshTarget() {
  return {
    frequencies: Buffer.alloc(512, 0xaa),
    frequencyHistory: Buffer.alloc(8192, 0xaa),
    palette: Buffer.alloc(512, 0xaa),
    loudness: Buffer.alloc(1024, 0xaa),
  };
}

// What a shader reads back from a pixel packed as four base-255 digits.
function decode(buffer, pixel) {
  const o = pixel * 4;
  return buffer[o] / 255 + buffer[o + 1] / 255 ** 2 + buffer[o + 2] / 255 ** 3 + buffer[o + 3] / 255 ** 4;
}

test('tickVisualizer before setVisualizer answers false and leaves the target alone', () => {
  const target = freshTarget();
  assert.strictEqual(player.tickVisualizer(target), false);
  assert.deepStrictEqual(target, freshTarget());
});

test('argument errors', () => {
  const cases = [
    [() => player.setVisualizer(true, true, true), 'AudioPlayerNode::setVisualizer - expected 4 args'],
    [() => player.setVisualizer(true, true, true, 0.3, 1), 'AudioPlayerNode::setVisualizer - expected 4 args'],
    [() => player.tickVisualizer(), 'AudioPlayerNode::tickVisualizer - expected 1 arg'],
    [() => player.tickVisualizer({}, {}), 'AudioPlayerNode::tickVisualizer - expected 1 arg'],
    [() => player.tickVisualizer(5), /target must be an object/],
    [() => player.sendVisualizerPalette(0xff0000), /must be an array/],
    [() => player.sendVisualizerLoudness(), /must be an array/],
  ];
  for (const [call, message] of cases)
    assert.throws(call, (e) => e instanceof Error && (message instanceof RegExp ? message.test(e.message) : e.message === message));
});

test('after setVisualizer a tick fills the Buffers and the three numbers', () => {
  player.sendVisualizerPalette([0x000000, 0xff8000]);
  player.sendVisualizerLoudness([-35, -25, -15]);
  player.setVisualizer(true, true, true, 0.5);
  const target = freshTarget();
  assert.strictEqual(player.tickVisualizer(target), true);

  // Palette: a 32-step ramp from black to orange, alpha 0, previous palette (none) after it.
  assert.deepStrictEqual([...target.palette.subarray(0, 4)], [0, 0, 0, 0]);
  assert.deepStrictEqual([...target.palette.subarray(31 * 4, 32 * 4)], [0xff, 0x80, 0, 0]);
  for (let j = 1; j < 32; j++) assert.ok(target.palette[j * 4] >= target.palette[(j - 1) * 4]);
  assert.ok(target.palette.subarray(128).every((b) => b === 0));

  // Loudness: rises to 40.90909 / 50 at the end of the curve.
  assert.strictEqual(decode(target.loudness, 0), 0);
  assert.ok(Math.abs(decode(target.loudness, 127) - 40.90909 / 50) < 1e-6);

  // Silence: levels, markers and the first history row stay zero; history starts with the second tick.
  assert.ok(target.frequencies.every((b) => b === 0));
  assert.ok(target.frequencyHistory.every((b) => b === 0));
  assert.ok(Math.abs(target.crossfade - 1 / 60) < 1e-6); // the loudness curve started it
  assert.strictEqual(target.historyIndex, -1);
  assert.strictEqual(target.progress, 0);
});

test('clean textures are set to null; the crossfade and history advance', () => {
  const target = freshTarget();
  assert.strictEqual(player.tickVisualizer(target), true);
  assert.strictEqual(target.palette, null);
  assert.strictEqual(target.loudness, null);
  assert.ok(Buffer.isBuffer(target.frequencies));
  assert.ok(Buffer.isBuffer(target.frequencyHistory));
  assert.strictEqual(target.historyIndex, 0);
  assert.ok(Math.abs(target.crossfade - 2 / 60) < 1e-6);

  // A second loudness curve within the crossfade does not restart it.
  player.sendVisualizerLoudness([-10]);
  const next = freshTarget();
  player.tickVisualizer(next);
  assert.ok(Math.abs(next.crossfade - 3 / 60) < 1e-6);
  assert.ok(Buffer.isBuffer(next.loudness));
});

test('short or missing Buffers are written only as far as they go', () => {
  player.sendVisualizerPalette(new Array(40).fill(0x112233));
  const target = { palette: Buffer.alloc(6, 0xaa), loudness: 'not a buffer', frequencies: new Uint8Array(8) };
  assert.strictEqual(player.tickVisualizer(target), true);
  assert.deepStrictEqual([...target.palette], [0x11, 0x22, 0x33, 0, 0x11, 0x22]);
  assert.strictEqual(target.loudness, null);
  assert.ok(!('frequencyHistory' in target)); // no Buffer there: nothing is written
  assert.strictEqual(target.frequencies.length, 8);
});

test('a visualizer without spectra stops the frequency textures', () => {
  player.setVisualizer(false, false, false, 'text');
  const target = freshTarget();
  assert.strictEqual(player.tickVisualizer(target), true);
  assert.strictEqual(target.frequencies, null);
  assert.strictEqual(target.frequencyHistory, null);
  assert.strictEqual(target.historyIndex, -1);
  player.setHighQualityVisualizers(true);
});
