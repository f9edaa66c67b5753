'use strict';
// Artwork colour analysis through the script methods, with pictures made here (pixel bytes:
// blue, green, red, unused).
const test = require('node:test');
const assert = require('node:assert');
const { AudioPlayer } = require('..');

const player = new AudioPlayer();

function picture(width, height, paint) {
  const pixels = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const [r, g, b] = paint(x, y);
      const o = (y * width + x) * 4;
      pixels[o] = b;
      pixels[o + 1] = g;
      pixels[o + 2] = r;
      pixels[o + 3] = 0x77;
    }
  return pixels;
}

function analyze(method, ...args) {
  return new Promise((resolve) => player[method](...args, (err, colors) => resolve([err, colors])));
}

test('an all-white image', async () => {
  const white = picture(40, 30, () => [255, 255, 255]);
  assert.deepStrictEqual(await analyze('analyzeImage', white, 40, 30), [null, new Array(20).fill('#FFFFFF')]);
  assert.deepStrictEqual(await analyze('analyzeImageCircularGradient', white, 40, 30),
    [null, ['#E5E5E5', '#4C4C4C', '#E5E5E5', '#4C4C4C']]);
});

test('corner colours in the order top left, top right, bottom right, bottom left', async () => {
  const corners = [[153, 51, 51], [51, 128, 51], [51, 51, 153], [128, 102, 26]];
  const image = picture(20, 16, (x, y) => corners[y < 8 ? (x < 10 ? 0 : 1) : (x < 10 ? 3 : 2)]);
  const [, palette] = await analyze('analyzeImage', image, 20, 16);
  assert.strictEqual(palette.length, 20);
  const [, gradient] = await analyze('analyzeImageCircularGradient', image, 20, 16);
  assert.strictEqual(gradient.length, 4);
  gradient.forEach((text, i) => {
    assert.match(text, /^#[0-9A-F]{6}$/);
    const value = parseInt(text.slice(1), 16);
    const got = [value >> 16, (value >> 8) & 0xff, value & 0xff];
    got.forEach((c, k) => assert.ok(c <= corners[i][k] && c >= corners[i][k] - 1, `${text} corner ${i}`));
  });
});

test('a one-pixel-wide image fills with grey', async () => {
  const tall = picture(1, 10, (x, y) => (y < 5 ? [255, 0, 0] : [0, 0, 255]));
  assert.deepStrictEqual(await analyze('analyzeImageCircularGradient', tall, 1, 10),
    [null, ['#FF0000', '#0000FF', '#C6C6C6', '#424242']]);
  const [, palette] = await analyze('analyzeImage', tall, 1, 10);
  assert.deepStrictEqual(palette, [...new Array(5).fill('#FF0000'), ...new Array(5).fill('#0000FF')]);
});

test('bad input is refused without reading past the Buffer', async () => {
  for (const method of ['analyzeImage', 'analyzeImageCircularGradient']) {
    assert.throws(() => player[method](picture(2, 2, () => [1, 2, 3]), 2, 2),
      { message: `AudioPlayerNode::${method} - expected 4 args` });
    for (const notBuffer of [null, undefined, 'pixels', [1, 2, 3, 4], {}])
      assert.throws(() => player[method](notBuffer, 1, 1, () => assert.fail('called')), Error);

    const small = picture(4, 4, () => [200, 10, 10]);
    const cases = [[small, 5, 4], [small, 4, 5], [small, 0, 4], [small, 4, 0], [small, -4, 4], [small, 4, -4],
      [small, 65536, 65536], [small, 2147483647, 2147483647], [small, 'wide', 4], [Buffer.alloc(0), 1, 1]];
    for (const [pixels, w, h] of cases)
      assert.deepStrictEqual(await analyze(method, pixels, w, h), [null, []], `${method} ${w}x${h}`);

    // A Buffer longer than needed is fine: only width x height x 4 bytes count.
    const [, colors] = await analyze(method, Buffer.concat([small, Buffer.alloc(64, 255)]), 4, 4);
    assert.ok(colors.length > 0);
    assert.ok(!colors.includes('#FFFFFF'));
    // A callback that is not a function is not called, and nothing breaks.
    player[method](small, 4, 4, 'not a function');
  }
});
