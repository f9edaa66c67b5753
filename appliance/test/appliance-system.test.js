'use strict';
// The appliance as a whole: mosquitto, the zone service playing a generated album on the engine (JACK's
// dummy driver), touchui under Xvfb and keyremote with a stand-in libinput tool. The cases run in order
// on the one running set of programs, as a user would go through them.
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { after, before, test } = require('node:test');
const mqtt = require('mqtt');
const { startJack } = require('../../engine/test/audio-fixtures');
const { MakeAlbum } = require('./album');
const peers = require('./peers');

const ZONE = 'Test Zone';
const REMOTE = 'Norvale/Controller/remote_control/v4';
const TIMEOUT = 30000;
// The cover at 800 x 480: a 400 px square at the bottom left; its middle is only the picture.
const COVER_MIDDLE = { x: 104, y: 176, width: 200, height: 200 };
const PLAY_BUTTON = { x: 604, y: 344 };

let dir;
let album;
let jack;
let broker;
let screen;
let zone;
let touchui;
let keyremote;
let probe;
const retained = new Map();
let zoneId = '';

function ZoneValue(property) {
  return retained.get(`${REMOTE}/roon/Zones/${zoneId}/${property}`);
}

function Command(command, members = {}) {
  probe.publish(`${REMOTE}/Control/command`, JSON.stringify({ command, ...members, zone_id: zoneId }));
}

function KeyOf(file) {
  return require('../lib/track-reader').TrackKey(file);
}

// "ZonePlayer: engine <state> <identifier> volume <n>" lines of the service, as records.
function EngineRecords() {
  const records = [];
  for (const match of zone.output.matchAll(/ZonePlayer: engine (\w+) (\S+) volume ([\d.]+)/g)) {
    records.push({ state: match[1], id: match[2], volume: Number(match[3]) });
  }
  return records;
}

function LastEngineRecord() {
  const records = EngineRecords();
  return records[records.length - 1] || {};
}

// Track changes the service announced: { id, file }.
function TrackLines() {
  return [...zone.output.matchAll(/ZonePlayer: track (\S+) "([^"]*)"/g)].map((m) => ({ id: m[1], file: m[2] }));
}

function WaitForEngine(state, file, what) {
  const key = file ? KeyOf(file) : null;
  return peers.WaitFor(() => {
    const last = LastEngineRecord();
    return last.state === state && (!key || last.id.startsWith(`${key}-`));
  }, TIMEOUT, what || `engine ${state}`);
}

function CoverColourShown() {
  const colour = peers.ScreenColour(screen.display, COVER_MIDDLE);
  return colour && peers.ColourDistance(colour, album.coverRgb) <= 40 ? colour : null;
}

// touchui's log line for a zone property it received, whatever quoting its log gives the value.
function PropertyLine(property, value) {
  const escaped = value.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`setting property "?${property}"? to value: [^\\n]*"${escaped}"`);
}

function Tap({ x, y }) {
  const result = require('child_process').spawnSync('xdotool', ['mousemove', String(x), String(y), 'click', '1'],
    { env: { ...process.env, DISPLAY: screen.display } });
  assert.equal(result.status, 0, `xdotool: ${result.stderr}`);
}

before(async () => {
  dir = peers.TempDir('norvale-appliance');
  album = MakeAlbum(dir);
  jack = await startJack();
  const port = await peers.FreePort();
  broker = new peers.Broker(dir, port);
  await broker.start();
  screen = await peers.StartVirtualDisplay(800, 480);

  probe = mqtt.connect(`mqtt://127.0.0.1:${port}`, { reconnectPeriod: 1000 });
  probe.on('message', (topic, payload) => retained.set(topic, payload.toString()));
  await new Promise((resolve) => probe.once('connect', resolve));
  await new Promise((resolve) => probe.subscribe(['Norvale/#'], resolve));

  zone = peers.StartZoneService(dir, {
    brokerPort: port, music: album.music, zone: ZONE, args: ['--debug', '--paused', '--shuffle-seed', '7'],
    env: { TESSARA_JACK: '1' },
  });
  await peers.WaitFor(() => {
    const list = retained.get(`${REMOTE}/roon/Zones/available`);
    if (!list) return false;
    zoneId = JSON.parse(list)[0].id;
    return true;
  }, TIMEOUT, 'the zone in the available list');
  touchui = peers.StartTouchui(dir, { display: screen.display, brokerPort: port, zone: ZONE });
  keyremote = peers.StartKeyremote(dir, port);
});

after(async () => {
  if (probe) probe.end(true);
  for (const peer of [keyremote, touchui, zone]) {
    if (!peer) continue;
    await peer.stop();
    // Kept for a look after a failure (APPLIANCE_TEST_KEEP keeps the folder).
    fs.writeFileSync(path.join(dir, `${peer.name}.log`), peer.output);
  }
  if (broker) await broker.stop();
  if (screen) await screen.stop();
  if (jack) await jack.stop();
  if (zone && process.env.APPLIANCE_TEST_KEEP === undefined) fs.rmSync(dir, { recursive: true, force: true });
});

test('the now-playing screen shows the track, its texts and the cover the engine serves', async () => {
  const first = album.tracks[0];
  await touchui.waitForOutput(/screenChanged\(\) "RoonPlayerWindow2"/, { timeoutMs: TIMEOUT });
  for (const [property, value] of [['song', first.title], ['artist', album.artist], ['album', album.album]]) {
    await touchui.waitForOutput(PropertyLine(`nowPlaying_${property}`, value));
  }
  await touchui.waitForOutput(/ImageProvider::requestImage\(\) return fetched mage/, { timeoutMs: TIMEOUT });
  const url = /ImageProvider::requestImage\(\) called with url: QUrl\("http:\/\/127\.0\.0\.1:(\d+)\/image\/([0-9a-f]+)/
    .exec(touchui.output);
  assert.ok(url, 'touchui asked the engine for the cover');
  assert.equal(retained.get(`${REMOTE}/roon/Roon/serverUrl`), `127.0.0.1:${url[1]}`);
  assert.equal(ZoneValue('nowPlaying/imageKey'), url[2]);
  await peers.WaitFor(CoverColourShown, TIMEOUT, 'the cover colour on the screen');
  peers.Screenshot(screen.display, path.join(dir, 'now-playing.png'));
});

test('play/pause from keyremote and from a tap on the screen pauses and resumes the engine', async () => {
  const first = album.tracks[0].file;
  await WaitForEngine('paused', first, 'the first track queued paused');
  keyremote.press('KEY_PLAYPAUSE');
  await WaitForEngine('playing', first);
  keyremote.press('KEY_PLAYPAUSE');
  await WaitForEngine('paused', first);
  // The zone's state reaches the display before the next tap.
  await touchui.waitForOutput(/Player::setRoonState\(\) Roon state set to: "?paused/, { count: 1 });
  Tap(PLAY_BUTTON);
  await WaitForEngine('playing', first, 'the engine playing after a tap');
  await touchui.waitForOutput(/Player::setRoonState\(\) Roon state set to: "?playing/, { count: 2 });
  Tap(PLAY_BUTTON);
  await WaitForEngine('paused', first, 'the engine paused after a tap');
  await touchui.waitForOutput(/Player::setRoonState\(\) Roon state set to: "?paused/, { count: 2 });
  keyremote.press('KEY_PLAYPAUSE');
  await WaitForEngine('playing', first);
});

test('KEY_VOLUMEUP raises the engine volume by one step and the volume topic follows', async () => {
  // Whatever else the next track does, the loop keeps the album going during the next cases.
  Command('set_loopmode', { loop: 'loop' });
  const before = LastEngineRecord().volume;
  const step = Number(ZoneValue('volume/step'));
  assert.equal(step, 1);
  keyremote.press('KEY_VOLUMEUP');
  await peers.WaitFor(() => LastEngineRecord().volume === before + step, TIMEOUT, 'the engine volume one step up');
  await peers.WaitFor(() => ZoneValue('volume/value') === String(before + step), TIMEOUT, 'the volume topic');
});

test('KEY_NEXTSONG moves to the next track', async () => {
  const playing = LastEngineRecord().id;
  const index = album.tracks.findIndex((t) => playing.startsWith(`${KeyOf(t.file)}-`));
  const next = album.tracks[(index + 1) % album.tracks.length];
  keyremote.press('KEY_NEXTSONG');
  await WaitForEngine('playing', next.file, `the engine playing ${next.title}`);
  await peers.WaitFor(() => ZoneValue('nowPlaying/song') === next.title, TIMEOUT, 'the song topic');
  await touchui.waitForOutput(PropertyLine('nowPlaying_song', next.title));
});

test('set_loopmode loop_one repeats the track', async () => {
  const current = LastEngineRecord().id;
  const key = current.replace(/-\d+$/, '');
  Command('set_loopmode', { loop: 'loop_one' });
  await peers.WaitFor(() => ZoneValue('settings/loop') === 'loop_one', TIMEOUT, 'the loop setting');
  // The same track again under a new engine item.
  await peers.WaitFor(() => {
    const last = LastEngineRecord();
    return last.state === 'playing' && last.id !== current && last.id.startsWith(`${key}-`);
  }, TIMEOUT, 'the track again');
  Command('set_loopmode', { loop: 'disabled' });
  await peers.WaitFor(() => ZoneValue('settings/loop') === 'disabled', TIMEOUT, 'loop off');
});

test('set_shuffle true changes the order of what follows and plays every track once', async () => {
  const current = LastEngineRecord().id;
  const index = album.tracks.findIndex((t) => current.startsWith(`${KeyOf(t.file)}-`));
  const rest = album.tracks.slice(index + 1).map((t) => t.file);
  const seen = TrackLines().length;
  Command('set_shuffle', { shuffle: true });
  await peers.WaitFor(() => ZoneValue('settings/shuffle') === 'true', TIMEOUT, 'the shuffle setting');
  // Play to the end of the album: the zone stops after the last track.
  await peers.WaitFor(() => TrackLines().slice(seen).some((t) => t.id === '-'), 120000, 'the end of the album');
  const played = TrackLines().slice(seen).filter((t) => t.id !== '-').map((t) => t.file);
  assert.deepEqual([...played].sort(), [...rest].sort(), 'every following track once');
  assert.notDeepEqual(played, rest, 'in another order');
  Command('set_shuffle', { shuffle: false });
});

test('after a broker restart all three reconnect and the screen shows the current track within 10 s', async () => {
  Command('set_loopmode', { loop: 'loop' });
  Command('playpause');
  await peers.WaitFor(() => LastEngineRecord().state === 'playing', TIMEOUT, 'playing again');
  const counts = {
    touchui: touchui.count(/Mqtt::connectedToBroker\(\)/),
    keyremote: keyremote.count(/Mqtt::connectedToBroker\(\)/),
    zone: zone.count(/Broker: connected/),
  };
  await broker.stop();
  await touchui.waitForOutput(/screenChanged\(\) "RoonConnectionFailure"/, { timeoutMs: TIMEOUT });
  const offset = touchui.output.length;
  await broker.start();
  const up = Date.now();
  const left = () => Math.max(0, 10000 - (Date.now() - up));
  await zone.waitForOutput(/Broker: connected/, { count: counts.zone + 1, timeoutMs: left() });
  await keyremote.waitForOutput(/Mqtt::connectedToBroker\(\)/, { count: counts.keyremote + 1, timeoutMs: left() });
  await touchui.waitForOutput(/Mqtt::connectedToBroker\(\)/, { count: counts.touchui + 1, timeoutMs: left() });
  // The track playing now (the album goes on meanwhile) reached the display, and the player screen is back.
  await peers.WaitFor(() => {
    const song = ZoneValue('nowPlaying/song');
    const since = touchui.output.slice(offset);
    return song && PropertyLine('nowPlaying_song', song).test(since) && /screenChanged\(\) "RoonPlayerWindow2"/.test(since);
  }, left(), 'the current track on the player screen');
  assert.ok(Date.now() - up <= 10000, `the player screen came back after ${Date.now() - up} ms`);
  await peers.WaitFor(CoverColourShown, TIMEOUT, 'the cover again');
  // The remote works again too.
  const volume = LastEngineRecord().volume;
  keyremote.press('KEY_VOLUMEUP');
  await peers.WaitFor(() => LastEngineRecord().volume === volume + 1, TIMEOUT, 'a key after the restart');
});

test('unreadable, non-audio and broken-tag files are logged once each, and the service plays on', async () => {
  assert.ok(zone.running, 'the service still runs');
  assert.equal(zone.count(new RegExp(`"${album.bad.unreadable}": skipped, unreadable`)), 1);
  assert.equal(zone.count(new RegExp(`"${album.bad.notAudio}": skipped, not audio`)), 1);
  assert.equal(zone.count(new RegExp(`"${album.bad.brokenTags}": tags unreadable`)), 1);
  for (const file of Object.values(album.bad)) {
    assert.equal(zone.count(new RegExp(`(WARN|ERROR) \\[[^\\]]+\\] [^\\n]*${file}`)), 1, `one line for ${file}`);
  }
  // The file with broken tags was played all the same.
  assert.ok(EngineRecords().some((r) => r.state === 'playing' && r.id.startsWith(`${KeyOf(album.bad.brokenTags)}-`)));
  assert.equal(zone.count(/Uncaught/), 0);
});
