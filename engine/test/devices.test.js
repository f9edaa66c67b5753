'use strict';
// Output devices from the script: the list with its keys in order (ALSA PCMs of a test
// configuration, or the single JACK entry), and the device-change reports.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-devices-'));
const pcm = (name, description) =>
  `pcm.${name} { type file slave.pcm "null" file "${path.join(dir, name + '.raw')}" format "raw" ` +
  `hint.description "${description}" }\n`;
fs.writeFileSync(path.join(dir, 'asound.conf'), pcm('tolvar_out_a', 'Test output A') +
  pcm('tolvar_out_b', 'Test output B') + 'pcm.!default { type plug slave.pcm "tolvar_out_a" }\n');
process.env.ALSA_CONFIG_PATH = `/usr/share/alsa/alsa.conf:${path.join(dir, 'asound.conf')}`;
delete process.env.TESSARA_JACK;
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

const { AudioPlayer, callWorker } = require('./helpers');
const player = new AudioPlayer();

const deviceKeys = ['uuid', 'name', 'enabled', 'defaulted', 'flags', 'transport', 'formats', 'activeFormat'];
const formatKeys = ['sampleRate', 'bitDepth', 'channels'];

test('getAudioDevices lists the ALSA PCMs with their keys in order and the default one flagged', async () => {
  const [error, devices] = await callWorker(player, 'getAudioDevices');
  assert.strictEqual(error, null);
  assert.strictEqual(devices[0].uuid, 'default');
  for (const device of devices) {
    assert.deepStrictEqual(Object.keys(device), deviceKeys);
    assert.deepStrictEqual(Object.keys(device.activeFormat), formatKeys);
    assert.deepStrictEqual(device.formats, []);
    assert.strictEqual(device.transport, '');
    assert.strictEqual(device.enabled, true);
  }
  const a = devices.find((d) => d.uuid === 'tolvar_out_a');
  const b = devices.find((d) => d.uuid === 'tolvar_out_b');
  assert.deepStrictEqual([a.name, a.defaulted], ['Test output A', true]);
  assert.deepStrictEqual([b.name, b.defaulted], ['Test output B', false]);
  assert.deepStrictEqual(devices.filter((d) => d.defaulted).map((d) => d.uuid), ['tolvar_out_a']);
});

test('on the JACK route the list is exactly one "jack" entry', async () => {
  process.env.TESSARA_JACK = '1';
  const [, devices] = await callWorker(player, 'getAudioDevices');
  delete process.env.TESSARA_JACK;
  assert.deepStrictEqual(devices, [{ uuid: 'jack', name: 'JACK', enabled: true, defaulted: true, flags: 0,
    transport: '', formats: [], activeFormat: { sampleRate: 0, bitDepth: 0, channels: 0 } }]);
});

test('the device-change callback hears the default device, then the chosen one', async () => {
  const reports = [];
  player.setAudioDeviceChangeCallback((device) => reports.push(device));
  while (reports.length < 1) await callWorker(player, 'getQueue');
  assert.deepStrictEqual(reports[0], { name: 'Test output A', type: '' });
  await callWorker(player, 'setAudioDevice', 'tolvar_out_b');
  while (reports.length < 2) await callWorker(player, 'getQueue');
  assert.deepStrictEqual(reports[1], { name: 'Test output B', type: '' });
});
