'use strict';
// The zone when the engine's output goes away under it: the JACK server ends while a track plays. The
// engine then pauses by itself; the zone shows "paused" as it is, and a play/pause press means play.
const assert = require('node:assert/strict');
const fs = require('fs');
const { after, before, test } = require('node:test');
const mqtt = require('mqtt');
const { startJack } = require('../../engine/test/audio-fixtures');
const { MakeAlbum } = require('./album');
const peers = require('./peers');

const REMOTE = 'Norvale/Controller/remote_control/v4';
const ZONE_ID = 'output-zone';
const TIMEOUT = 30000;

let dir;
let jack;
let broker;
let zone;
let probe;
const retained = new Map();

const ZoneValue = (property) => retained.get(`${REMOTE}/roon/Zones/${ZONE_ID}/${property}`);

before(async () => {
  dir = peers.TempDir('norvale-zone-output');
  const album = MakeAlbum(dir, { tracks: 2, seconds: 40, extras: false });
  jack = await startJack();
  broker = new peers.Broker(dir, await peers.FreePort());
  await broker.start();
  probe = mqtt.connect(`mqtt://127.0.0.1:${broker.port}`, { reconnectPeriod: 1000 });
  probe.on('message', (topic, payload) => retained.set(topic, payload.toString()));
  await new Promise((resolve) => probe.once('connect', resolve));
  await new Promise((resolve) => probe.subscribe(['Norvale/#'], resolve));
  zone = peers.StartZoneService(dir, {
    brokerPort: broker.port, music: album.music, args: ['--debug', '--zone-id', ZONE_ID], env: { TESSARA_JACK: '1' },
  });
});

after(async () => {
  if (probe) probe.end(true);
  if (zone) await zone.stop();
  if (broker) await broker.stop();
  if (jack) await jack.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('the engine pausing by itself shows as paused, and a play/pause press plays', async () => {
  await peers.WaitFor(() => ZoneValue('state') === 'playing', TIMEOUT, 'the zone playing');
  await peers.WaitFor(() => Number(ZoneValue('nowPlaying/seekPosition')) >= 2, TIMEOUT, '2 s played');
  await jack.stop();
  await zone.waitForOutput(/ZonePlayer: engine paused /, { timeoutMs: TIMEOUT });
  await peers.WaitFor(() => ZoneValue('state') === 'paused', TIMEOUT, 'the zone to show paused');
  await zone.waitForOutput(/WARN .*ZonePlayer: the engine paused by itself/, { timeoutMs: TIMEOUT });
  const position = Number(ZoneValue('nowPlaying/seekPosition'));
  probe.publish(`${REMOTE}/Control/command`, JSON.stringify({ command: 'playpause', zone_id: ZONE_ID }));
  // The press asks the engine to play, not to pause.
  await zone.waitForOutput(/ZonePlayer: resume after the engine paused by itself/, { timeoutMs: TIMEOUT });
  assert.equal(zone.count(/ZonePlayer: pause as asked/), 0);
  assert.ok(position >= 2);
});
