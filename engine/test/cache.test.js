'use strict';
// Script methods of the disk cache: clearCache, setCacheMaxSize, assimilateOfflineMediaFile,
// setOfflineMediaPaths, setCertPath. The cache follows HOME, so this process gets its own.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-cache-script-'));
process.env.HOME = home;
const cacheDir = path.join(home, 'Library', 'Caches', 'Media');

const { AudioPlayer, callWorker } = require('./helpers');

const player = new AudioPlayer();

function makeFile(file, size) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, Buffer.alloc(size, 7));
}

async function until(condition) {
  for (let i = 0; i < 500 && !condition(); i++) await new Promise((r) => setTimeout(r, 10));
  return condition();
}

test('clearCache empties the cache directory and answers (null, null)', async () => {
  makeFile(path.join(cacheDir, 'a'), 1000);
  makeFile(path.join(cacheDir, 'a.dat'), 40);
  makeFile(path.join(cacheDir, 'b'), 2000);
  assert.deepStrictEqual(await callWorker(player, 'clearCache'), [null, null]);
  assert.deepStrictEqual(fs.readdirSync(cacheDir), []);
  assert.doesNotThrow(() => player.clearCache('not a function'));
});

test('only the second setCacheMaxSize cleans up', async () => {
  const big = path.join(cacheDir, 'big');
  makeFile(big, 3 * 1048576);
  player.setCacheMaxSize(1);
  await new Promise((r) => setTimeout(r, 200));
  assert.ok(fs.existsSync(big), 'the first size is only stored');
  player.setCacheMaxSize(2);
  assert.ok(await until(() => !fs.existsSync(big)), 'the second size cleans up');
  player.setCacheMaxSize(512);
});

test('assimilateOfflineMediaFile adopts downloaded copies as the settings allow', () => {
  assert.throws(() => player.assimilateOfflineMediaFile('k'), { message: 'AudioPlayerNode::assimilateOfflineMediaFile - expected 2 args' });
  assert.throws(() => player.setOfflineMediaPaths('nope'));

  const offline = path.join(home, 'offline');
  makeFile(path.join(offline, 'album', 'song'), 5000);
  fs.writeFileSync(path.join(offline, 'album', 'song-media.json'), '{"bitrate": 320}');
  player.setOfflineMediaPaths([offline]);
  const destination = path.join(cacheDir, 'song');

  player.setPreferDownloadedMedia(0);
  assert.strictEqual(player.assimilateOfflineMediaFile('song', destination), false);
  player.setPreferDownloadedMedia(2);
  assert.strictEqual(player.assimilateOfflineMediaFile('missing', path.join(cacheDir, 'missing')), false);
  assert.strictEqual(player.assimilateOfflineMediaFile('song', destination), true);
  assert.strictEqual(fs.statSync(destination).size, 5000);
  assert.strictEqual(player.assimilateOfflineMediaFile('song', destination), false, 'something is already there');
  player.setOfflineMediaPaths([]);
  fs.unlinkSync(destination);
  assert.strictEqual(player.assimilateOfflineMediaFile('song', destination), false, 'no offline directories left');
  player.setPreferDownloadedMedia(0);
});

test('setCertPath takes any string', () => {
  assert.doesNotThrow(() => player.setCertPath(path.join(home, 'ca.pem')));
  assert.doesNotThrow(() => player.setCertPath(undefined));
});
