'use strict';
// The zone service on its own, without a display: playing a media server's play queue (the media server
// fixture), answering cover requests, telling systemd it is ready and ending cleanly on SIGTERM.
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { after, before, test } = require('node:test');
const mqtt = require('mqtt');
const { startJack } = require('../../engine/test/audio-fixtures');
const { startMediaServer } = require('../../engine/test/fixtures/media-server');
const { MakeAlbum } = require('./album');
const { NotifySocket } = require('./notify-socket');
const peers = require('./peers');

const REMOTE = 'Norvale/Controller/remote_control/v4';
const TIMEOUT = 30000;
const ZONE_ID = 'queue-zone';

let dir;
let jack;
let broker;
let media;
let zone;
let probe;
let notify;
const retained = new Map();

function ZoneValue(property) {
  return retained.get(`${REMOTE}/roon/Zones/${ZONE_ID}/${property}`);
}

// The item of the service's latest "engine" line.
function EngineItem() {
  const items = [...zone.output.matchAll(/ZonePlayer: engine \w+ (\S+) volume/g)];
  return items.length ? items[items.length - 1][1] : '';
}

function Command(command) {
  probe.publish(`${REMOTE}/Control/command`, JSON.stringify({ command, zone_id: ZONE_ID }));
}

before(async () => {
  dir = peers.TempDir('norvale-zone-service');
  const album = MakeAlbum(dir, { tracks: 2, seconds: 8, extras: false });
  jack = await startJack();
  media = await startMediaServer({ mediaDir: album.music });
  const cover = fs.readFileSync(path.join(dir, 'cover.png'));
  media.setDocument('/thumb/1', cover, 'image/png');
  const item = (id, file, title) => ({
    playQueueItemID: id, key: `/library/metadata/${id}`, ratingKey: String(id), title, grandparentTitle: 'Queue Artist',
    parentTitle: 'Queue Album', duration: 8000, thumb: '/thumb/1',
    Media: [{ container: 'flac', audioCodec: 'flac', bitrate: 900, Part: [{ key: `/media/${path.basename(file)}` }] }],
  });
  media.setDocument('/playQueues/7', JSON.stringify({
    MediaContainer: {
      Metadata: [item(100, 'missing.flac', 'Not There'), item(101, album.tracks[0].file, 'Queued One'),
        item(102, album.tracks[1].file, 'Queued Two')],
    },
  }));
  media.setDocument('/playQueues/8', JSON.stringify({
    MediaContainer: { Metadata: [item(201, album.tracks[1].file, 'Late One'), item(202, album.tracks[0].file, 'Late Two')] },
  }));

  const port = await peers.FreePort();
  broker = new peers.Broker(dir, port);
  await broker.start();
  probe = mqtt.connect(`mqtt://127.0.0.1:${port}`, { reconnectPeriod: 1000 });
  probe.on('message', (topic, payload) => retained.set(topic, payload.toString()));
  await new Promise((resolve) => probe.once('connect', resolve));
  await new Promise((resolve) => probe.subscribe(['Norvale/#'], resolve));

  notify = new NotifySocket(path.join(dir, 'notify'));
  zone = peers.StartZoneService(dir, {
    brokerPort: port, zone: 'Queue Zone',
    args: ['--debug', '--zone-id', ZONE_ID, '--server', `http://127.0.0.1:${media.ports[0]}`, '--play-queue', '/playQueues/7'],
    env: { TESSARA_JACK: '1', NOTIFY_SOCKET: notify.path },
  });
});

after(async () => {
  if (probe) probe.end(true);
  if (zone) await zone.stop();
  if (broker) await broker.stop();
  if (media) await media.close();
  if (jack) await jack.stop();
  if (notify) notify.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('tells systemd it is ready', async () => {
  await peers.WaitFor(() => notify.count('READY=1') === 1, TIMEOUT, 'READY=1 on the notify socket');
});

test('plays a media server play queue in its order and hands the queue to the engine', async () => {
  // The first item is not on the server: it is dropped with one line and the next one plays.
  await zone.waitForOutput(/ZonePlayer: ".*missing\.flac" does not play; skipping it/, { timeoutMs: 60000 });
  await peers.WaitFor(() => ZoneValue('nowPlaying/song') === 'Queued One', TIMEOUT, 'the first queue item');
  // Each value is a message of its own: the others may arrive a moment after the title.
  await peers.WaitFor(() => ZoneValue('nowPlaying/artist') === 'Queue Artist', TIMEOUT, 'the artist');
  await peers.WaitFor(() => ZoneValue('nowPlaying/album') === 'Queue Album', TIMEOUT, 'the album');
  await peers.WaitFor(() => ZoneValue('queue_items_remaining') === '1', TIMEOUT, 'one item after the first');
  await zone.waitForOutput(/ZonePlayer: engine playing 101 /, { timeoutMs: TIMEOUT });
  await zone.waitForOutput(/ZonePlayer: engine playing 102 /, { timeoutMs: TIMEOUT });
  await peers.WaitFor(() => ZoneValue('nowPlaying/song') === 'Queued Two', TIMEOUT, 'the second queue item');
  // "previous" after more than 3 s starts the track again; right after that it goes to the track before.
  await peers.WaitFor(() => Number(ZoneValue('nowPlaying/seekPosition')) >= 4, TIMEOUT, '4 s of the second item');
  Command('previous');
  await peers.WaitFor(() => Number(ZoneValue('nowPlaying/seekPosition')) <= 1, TIMEOUT, 'the second item from its start');
  assert.equal(ZoneValue('nowPlaying/song'), 'Queued Two');
  assert.equal(EngineItem(), '102', 'the same engine item, moved to its start');
  Command('previous');
  await peers.WaitFor(() => ZoneValue('nowPlaying/song') === 'Queued One', TIMEOUT, 'the first item again');
  await peers.WaitFor(() => EngineItem() === '101', TIMEOUT, 'the engine on the first item');
  // The engine asked the server for the queue window around its current item.
  const log = JSON.parse((await peers.Get(media.ports[0], '/_control/log')).body);
  assert.ok(log.some((r) => /^\/playQueues\/7\?window=\d+&center=10[12]/.test(r.url)),
    `${JSON.stringify(log.map((r) => r.url))}\n${zone.output.split('\n').filter((l) => /PQCache|Error/.test(l)).join('\n')}`);
  assert.ok(log.some((r) => r.url.startsWith('/media/01-song.flac')));
  assert.equal(zone.count(/WARN \[[^\]]+\] ZonePlayer: [^\n]*missing\.flac/), 1, 'one line for the missing item');
  // At the end of the queue the zone stops at its start.
  await peers.WaitFor(() => ZoneValue('state') === 'stopped' && ZoneValue('nowPlaying/song') === 'Queued One',
    60000, 'the end of the queue');
});

test('the cover server answers only its own keys, scaled to the asked size', async () => {
  const [host, port] = retained.get(`${REMOTE}/roon/Roon/serverUrl`).split(':');
  assert.equal(host, '127.0.0.1');
  const key = ZoneValue('nowPlaying/imageKey');
  assert.match(key, /^[0-9a-f]{24}$/);
  const cover = await peers.Get(port, `/image/${key}?scale=fit&width=120&height=80&format=image/jpeg`);
  assert.equal(cover.status, 200);
  assert.equal(cover.headers['content-type'], 'image/jpeg');
  assert.deepEqual([...cover.body.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  const probeSize = require('child_process').spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height',
    '-of', 'csv=p=0', '-'], { input: cover.body, encoding: 'utf8' });
  assert.equal(probeSize.stdout.trim(), '80,80', 'a square cover fits 120 x 80 as 80 x 80');
  for (const [requestPath, method] of [
    [`/image/${'0'.repeat(24)}`, 'GET'], ['/image/../../etc/passwd', 'GET'], [`/image/${key}/..`, 'GET'],
    [`/image/${key}`, 'POST'], ['/', 'GET'], [`/image/${key.toUpperCase()}`, 'GET'],
  ]) {
    assert.equal((await peers.Get(port, requestPath, method)).status, 404, `${method} ${requestPath}`);
  }
  const huge = await peers.Get(port, `/image/${key}?width=99999999&height=-5`);
  assert.equal(huge.status, 200, 'sizes out of range are clamped');
});

test('SIGTERM ends the service cleanly and marks the remote side disconnected', async () => {
  await zone.stop('SIGTERM');
  const { code, signal } = await zone.exited;
  assert.deepEqual({ code, signal }, { code: 0, signal: null });
  await peers.WaitFor(() => retained.get(`${REMOTE}/connected`) === 'false', TIMEOUT, 'connected false');
  assert.match(zone.output, /Goodbye/);
});

test('a play queue that the server cannot give at first is fetched again until the zone plays', async () => {
  // The engine's own queue requests may take some of the failures too.
  media.failPath('/playQueues/8', 4, 503);
  const late = peers.StartZoneService(dir, {
    brokerPort: broker.port, zone: 'Late Zone',
    args: ['--zone-id', 'late-zone', '--server', `http://127.0.0.1:${media.ports[0]}`, '--play-queue', '/playQueues/8'],
    env: { TESSARA_JACK: '1' },
  });
  try {
    await late.waitForOutput(/PlayQueue: could not fetch \S+\/playQueues\/8: HTTP status 503/, { count: 2, timeoutMs: TIMEOUT });
    await late.waitForOutput(/PlayQueue: fetching again in 2 s/, { timeoutMs: TIMEOUT });
    const lateValue = (property) => retained.get(`${REMOTE}/roon/Zones/late-zone/${property}`);
    await peers.WaitFor(() => lateValue('state') === 'playing' && lateValue('nowPlaying/song') === 'Late One', 60000,
      'the late zone playing its queue');
  } finally {
    await late.stop();
  }
});
