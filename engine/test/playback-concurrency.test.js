'use strict';
// Script calls that reach the output from several worker threads at once: an enqueue into an idle
// player brings the output up while setAudioDevice rebuilds it. Both must answer, every time.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { makeTone } = require('./audio-fixtures');
const { localItem, privateHome, EngineWatch, sleep, slowdown } = require('./playback-helpers');
const { callWorker } = require('./helpers');

// Null PCMs: nothing is written anywhere, and they take samples as fast as they come.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-concurrency-'));
const nullPcm = (name, description) => `pcm.${name} { type null hint.description "${description}" }\n`;
fs.writeFileSync(path.join(dir, 'asound.conf'), nullPcm('tolvar_null_a', 'Null output A')
  + nullPcm('tolvar_null_b', 'Null output B') + 'pcm.!default { type plug slave.pcm "tolvar_null_a" }\n');
process.env.ALSA_CONFIG_PATH = `/usr/share/alsa/alsa.conf:${path.join(dir, 'asound.conf')}`;
delete process.env.TESSARA_JACK;
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
// Room for every call below on its own worker thread.
process.env.UV_THREADPOOL_SIZE = '12';

let player;
let tone;

test.before(() => {
  privateHome();
  tone = makeTone('tone-30s.flac', 30, 440);
  const { AudioPlayer } = require('./helpers');
  player = new AudioPlayer();
  new EngineWatch(player);
});

// A bound on hanging, not on speed.
const ANSWER_MS = 5000 * slowdown;

function answers(method, ...args) {
  let timer;
  return Promise.race([
    callWorker(player, method, ...args).then(() => clearTimeout(timer)),
    new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`${method} did not call back within ${ANSWER_MS} ms`)), ANSWER_MS);
    }),
  ]);
}

test('enqueue into an idle player and setAudioDevice at the same time both answer', async () => {
  for (let round = 0; round < 12; round++) {
    // Stopped long enough for the output to have paused (3 s): the enqueue below rebuilds it while the
    // device changes under it.
    await answers('stop');
    await sleep(3300);
    // Device changes spread over the few milliseconds in which the enqueue brings the output back.
    const changes = [0, 1, 2, 3, 4, 6].map((ms, i) => sleep(ms).then(() =>
      answers('setAudioDevice', (round + i) % 2 ? 'tolvar_null_a' : 'tolvar_null_b')));
    await Promise.all([answers('enqueue', localItem(`round-${round}`, tone)), answers('getState'), ...changes]);
  }
  const [, record] = await callWorker(player, 'getState');
  assert.strictEqual(record.identifier, 'round-11');
  await answers('stop');
});
