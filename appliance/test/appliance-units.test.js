'use strict';
// The zone service's parts that need no broker or sound: play order, commands, options, play queue
// answers, volume, the folder scan and cover scaling.
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { test } = require('node:test');
const { PlayOrder, SeededRandom } = require('../lib/play-order');
const { CommandHandler, ParseCommand } = require('../lib/command-handler');
const { ParseOptions } = require('../lib/options');
const { ParsePlayQueue, FetchBytes, MAX_QUEUE_BYTES, MAX_COVER_BYTES } = require('../lib/play-queue-source');
const { ZoneVolume } = require('../lib/zone-volume');
const { CoverServer } = require('../lib/cover-server');
const { Library } = require('../lib/library');
const { LibraryIndex } = require('../lib/library-index');
const { TrackCache } = require('../lib/track-cache');
const { IndexedTrackList } = require('../lib/indexed-track-list');
const log = require('../lib/log');
const { MakeAlbum } = require('./album');
const { startMediaServer } = require('../../engine/test/fixtures/media-server');
const { TempDir, CountingProxy, WaitFor, Get } = require('./peers');

const Tracks = (n) => Array.from({ length: n }, (_, i) => ({ title: `t${i + 1}`, duration: 10 }));
const Titles = (list) => list.map((t) => (t ? t.title : null));

// Collects the log lines of fn instead of writing them.
async function Logged(fn) {
  const lines = [];
  log.setSink((line) => lines.push(line));
  try {
    await fn();
  } finally {
    log.setSink((line) => process.stderr.write(`${line}\n`));
  }
  return lines;
}

test('play order: loop modes, radio and the end of the album', () => {
  const cases = [
    { loop: 'disabled', radio: false, steps: ['t2', 't3', null] },
    { loop: 'loop', radio: false, steps: ['t2', 't3', 't1', 't2'] },
    { loop: 'loop_one', radio: false, steps: ['t1', 't1', 't1'] },
  ];
  for (const { loop, radio, steps } of cases) {
    const order = new PlayOrder(Tracks(3));
    order.setLoop(loop);
    order.setRadio(radio);
    const seen = steps.map(() => {
      const peeked = order.peekNext();
      const moved = order.advance();
      assert.equal(moved, peeked, `${loop}: what was queued is what plays`);
      return moved ? moved.title : null;
    });
    assert.deepEqual(seen, steps, loop);
  }
  // "next" leaves a repeating track; radio goes on after the end with one of the tracks.
  const repeat = new PlayOrder(Tracks(3));
  repeat.setLoop('loop_one');
  assert.equal(repeat.skip().title, 't2');
  const radio = new PlayOrder(Tracks(2), SeededRandom(3));
  radio.setRadio(true);
  radio.skip();
  const pick = radio.peekNext();
  assert.ok(pick);
  assert.equal(radio.advance(), pick);
  assert.ok(radio.peekNext(), 'radio never runs out');
  assert.equal(new PlayOrder([]).peekNext(), null);
  assert.equal(new PlayOrder(Tracks(2)).setLoop('sideways'), false);
});

test('play order: shuffle reorders only what follows, every track once, and off restores album order', () => {
  for (let seed = 1; seed <= 20; seed++) {
    const order = new PlayOrder(Tracks(8), SeededRandom(seed));
    order.skip();
    order.skip(); // at t3
    order.setShuffle(true);
    const rest = Titles(order.upcoming());
    assert.deepEqual([...rest].sort(), ['t4', 't5', 't6', 't7', 't8'], `seed ${seed}`);
    assert.equal(order.current().title, 't3');
    const played = [];
    for (let t = order.advance(); t; t = order.advance()) played.push(t.title);
    assert.deepEqual(played, rest, `seed ${seed}: plays in the shuffled order, each once`);
  }
  const order = new PlayOrder(Tracks(6), SeededRandom(7));
  order.setShuffle(true);
  order.skip();
  order.setShuffle(false);
  const upcoming = Titles(order.upcoming());
  assert.equal(upcoming.length, 4);
  assert.deepEqual(upcoming, [...upcoming].sort(), 'the rest back in album order');
});

test('play order: a track that does not play is dropped without moving the position', () => {
  const order = new PlayOrder(Tracks(4));
  order.skip(); // at t2
  const bad = order.tracks[0];
  order.removeTrack(bad);
  assert.equal(order.current().title, 't2');
  assert.deepEqual(Titles(order.upcoming()), ['t3', 't4']);
  order.removeTrack(order.tracks[order.tracks.length - 1]);
  assert.deepEqual(Titles(order.upcoming()), ['t3']);
});

test('commands: bad payloads and other zones are dropped, good ones act', async () => {
  const calls = [];
  const player = {
    order: new PlayOrder(Tracks(3)),
    playPause: () => calls.push('playpause'), previous: () => calls.push('previous'), next: () => calls.push('next'),
    stop: () => calls.push('stop'), pause: () => calls.push('pause'), orderChanged: () => calls.push('order'),
  };
  const engineVolumes = [];
  const volume = new ZoneVolume((v) => engineVolumes.push(v), 50);
  const handler = new CommandHandler({
    zoneId: 'z1', player, volume, changed: { settings: () => calls.push('settings'), volume: () => calls.push('volume') },
  });
  const cases = [
    ['not json', false],
    ['[1,2]', false],
    ['null', false],
    ['{"command":5,"zone_id":"z1"}', false],
    ['{"command":"next"}', false],
    ['{"command":"next","zone_id":"other"}', false],
    ['{"command":"__proto__","zone_id":"z1"}', false],
    ['{"command":"toString","zone_id":"z1"}', false],
    ['{"command":"next","zone_id":"z1"}', true, 'next'],
    ['{"command":"set_shuffle","shuffle":"yes","zone_id":"z1"}', true],
    ['{"command":"set_shuffle","shuffle":true,"zone_id":"z1"}', true, 'order'],
    ['{"command":"set_loopmode","loop":"forever","zone_id":"z1"}', true],
    ['{"command":"set_loopmode","loop":"loop_one","zone_id":"z1"}', true, 'order'],
    ['{"command":"set_volume","how":"relative","value":1,"zone_id":"z1"}', true, 'volume'],
    ['{"command":"set_volume","how":"relative","value":-1.0,"zone_id":"z1"}', true, 'volume'],
    ['{"command":"set_volume","how":"absolute","value":1e400,"zone_id":"z1"}', true],
    ['{"command":"set_volume","how":"absolute","value":"9","zone_id":"z1"}', true],
    ['{"command":"set_volume","how":"sideways","value":9,"zone_id":"z1"}', true],
    ['{"command":"set_volume","how":"absolute","value":250,"zone_id":"z1"}', true, 'volume'],
    ['{"command":"mute_volume","zone_id":"z1"}', true, 'volume'],
    ['{"command":"toggle_standby","zone_id":"z1"}', true, 'pause'],
  ];
  await Logged(() => {
    for (const [payload, handled, call] of cases) {
      calls.length = 0;
      assert.equal(handler.handle(Buffer.from(payload)), handled, payload);
      if (call) assert.ok(calls.includes(call), `${payload} -> ${call} (${calls})`);
      else assert.ok(!calls.includes('next') && !calls.includes('order') && !calls.includes('volume'), payload);
    }
  });
  assert.deepEqual(engineVolumes, [50, 51, 50, 100, 0]);
  assert.equal(player.order.shuffle, true);
  assert.equal(player.order.loop, 'loop_one');
  assert.equal(ParseCommand(Buffer.from('{"command":"x"}')).command.command, 'x');
});

test('volume: limits, one decimal and mute', () => {
  const applied = [];
  const volume = new ZoneVolume((v) => applied.push(v), 120);
  assert.equal(volume.value, 100);
  assert.equal(volume.change(-0.04), false, 'less than a tenth changes nothing');
  assert.equal(volume.value, 100);
  volume.set(33.333);
  assert.equal(volume.value, 33.3);
  volume.toggleMute();
  assert.equal(applied[applied.length - 1], 0);
  volume.change(1);
  assert.equal(volume.muted, false, 'a new level unmutes');
  assert.equal(applied[applied.length - 1], 34.3);
  assert.equal(volume.set(NaN), false);
});

test('options: folder or play queue, ports and names are checked', () => {
  assert.equal(ParseOptions(['/music'], {}).brokerPort, 1883);
  assert.equal(ParseOptions(['/music'], { NORVALE_MQTT_PORT: '1999' }).brokerPort, 1999);
  const full = ParseOptions(['--zone', 'Kitchen', '--zone-id', 'k1', '--http-port', '8099', '--volume', '20', '--paused',
    '--shuffle-seed', '4', '/m'], {});
  assert.deepEqual([full.zone, full.zoneId, full.httpPort, full.volume, full.paused, full.shuffleSeed, full.music],
    ['Kitchen', 'k1', 8099, 20, true, 4, '/m']);
  const queue = ParseOptions(['--server', 'http://h:32400', '--play-queue', '/playQueues/1'], {});
  assert.equal(queue.server, 'http://h:32400');
  for (const bad of [[], ['--zone'], ['--zone', ' ', '/m'], ['--broker-port', '70000', '/m'], ['/a', '/b'],
    ['--zone-id', 'a/#', '/m'], ['--server', 'http://h'], ['--bogus', '/m'], ['--server', 'http://h', '--play-queue', '/q', '/m']]) {
    assert.throws(() => ParseOptions(bad, {}), Error, bad.join(' '));
  }
});

test('play queue answers: hostile members are treated as absent', () => {
  const context = { server: 'http://127.0.0.1:1', token: 't' };
  const good = {
    MediaContainer: {
      Metadata: [
        { playQueueItemID: 12, key: '/library/metadata/5', ratingKey: '5', title: 'One', grandparentTitle: 'A',
          parentTitle: 'B', duration: 61000, thumb: '/thumb/5',
          Media: [{ container: 'flac', audioCodec: 'flac', bitrate: 900, Part: [{ key: '/parts/5/file.flac' }] }] },
        { playQueueItemID: '13', Media: [{ Part: [] }] },
        { playQueueItemID: { x: 1 }, Media: [{ Part: [{ key: '/p' }] }] },
        { playQueueItemID: 14, title: 7, Media: 'x' },
        null, 'text', 5,
        { playQueueItemID: 15, title: ['x'], duration: 'long', thumb: 'http://elsewhere/x', Media: [{ Part: [{ key: '/p/15' }] }] },
      ],
    },
  };
  const { tracks } = ParsePlayQueue(JSON.stringify(good), context);
  assert.deepEqual(tracks.map((t) => [t.identifier, t.title, t.duration, Boolean(t.cover)]),
    [['12', 'One', 61, true], ['15', '15', 0, false]]);
  assert.deepEqual(tracks[0].parts, [{ endpoint: '/parts/5/file.flac', container: 'flac', codec: 'flac', bitrate: 900 }]);
  for (const body of ['', 'nope', 'null', '[]', '{"MediaContainer":5}', '{"MediaContainer":{"Metadata":{}}}']) {
    const result = ParsePlayQueue(body, context);
    assert.deepEqual(result.tracks || [], [], body);
  }
});

test('fetches stop reading at their limit: an oversized answer is an error after about the limit', async () => {
  const media = await startMediaServer({});
  const proxy = await CountingProxy(media.ports[0]);
  // What loopback sockets and the client hold beyond what was read.
  const SLACK = 16 << 20;
  try {
    const cases = [
      { path: `/data/${64 << 20}?nolength=1`, limit: MAX_QUEUE_BYTES, error: /larger than 8388608 bytes/ },
      { path: `/data/${96 << 20}?nolength=1`, limit: MAX_COVER_BYTES, error: /larger than 16777216 bytes/ },
      { path: `/data/${64 << 20}`, limit: MAX_QUEUE_BYTES, error: /larger than 8388608 bytes/ },
      { path: '/data/10?status=404', limit: 4096, error: /HTTP status 404/ },
      { path: '/data/5000?nolength=1', limit: 5000, body: 5000 },
      { path: '/data/1000', limit: 4096, body: 1000 },
    ];
    for (const { path: urlPath, limit, body, error } of cases) {
      proxy.delivered = 0;
      const result = await FetchBytes(`http://127.0.0.1:${proxy.port}${urlPath}`, limit);
      if (error) {
        assert.match(result.error || '', error, urlPath);
        assert.equal(result.body, undefined, urlPath);
      } else {
        assert.equal(result.error, undefined, urlPath);
        assert.equal(result.body.length, body, urlPath);
      }
      assert.ok(proxy.delivered < limit + SLACK, `${urlPath}: ${proxy.delivered} bytes read for a limit of ${limit}`);
      // A failed request is given up, not left reading in the background (good ones may stay for reuse).
      if (error) await WaitFor(() => proxy.open === 0, 10000, `the connection of ${urlPath} to close`);
      assert.ok(proxy.delivered < limit + SLACK, `${urlPath}: ${proxy.delivered} bytes read in the end`);
    }
  } finally {
    await proxy.close();
    await media.close();
  }
});

test('library: album and track order; bad files are skipped or played and logged once each', async () => {
  const dir = TempDir('norvale-library');
  try {
    const album = MakeAlbum(dir, { tracks: 3, seconds: 1 });
    // A subfolder of the same album (a second disc without disc tags) follows the album's own folder; a
    // text file is no music file at all.
    const other = path.join(album.music, 'zz');
    fs.mkdirSync(other);
    fs.copyFileSync(album.tracks[0].file, path.join(other, '09-first.flac'));
    fs.writeFileSync(path.join(album.music, 'notes.txt'), 'not music');
    const index = new LibraryIndex(path.join(dir, 'state', 'library.db'));
    const library = new Library(index, album.music);
    const lines = await Logged(async () => {
      await library.sync();
      await library.sync();
    });
    const tracks = new IndexedTrackList(new TrackCache(index), index.order()).toArray();
    await library.close();
    index.close();
    assert.deepEqual(tracks.map((t) => `${t.album}/${t.title}`),
      ['A Test Album/Song 1', 'A Test Album/Song 2', 'A Test Album/Song 3', 'A Test Album/Song 1', 'music/broken']);
    assert.ok(tracks.slice(0, 4).every((t) => t.cover && t.duration > 0.9 && t.artist === album.artist));
    assert.equal(tracks[4].cover, undefined);
    for (const file of Object.values(album.bad)) {
      assert.equal(lines.filter((l) => l.includes(`"${file}"`)).length, 1, `${file} logged once: ${lines.join('\n')}`);
    }
    assert.ok(lines.every((l) => !l.includes('notes.txt')));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('cover scaling: pictures fit the asked box; a cover file that is a playlist is refused', async () => {
  const dir = TempDir('norvale-covers');
  const covers = new CoverServer({ httpStop: (done) => done() }, { cacheDir: path.join(dir, 'scaled') });
  try {
    fs.mkdirSync(path.join(dir, 'scaled'));
    const { COVER_RGB } = require('./album');
    const picture = path.join(dir, 'wide.png');
    require('child_process').spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i',
      `color=c=0x${COVER_RGB.map((v) => v.toString(16).padStart(2, '0')).join('')}:s=400x200`, '-frames:v', '1', picture]);
    const playlist = path.join(dir, 'cover.jpg');
    fs.writeFileSync(playlist, '#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:9/elsewhere.jpg\n');
    const cases = [
      { input: picture, box: [100, 100], size: '100,50' },
      { input: fs.readFileSync(picture), box: [402, 402], size: '402,201' },
      { input: playlist, box: [100, 100], size: null },
      { input: Buffer.from('not a picture'), box: [100, 100], size: null },
      { input: path.join(dir, 'absent.png'), box: [100, 100], size: null },
    ];
    for (const [i, { input, box, size }] of cases.entries()) {
      const out = path.join(dir, `out-${i}.jpg`);
      const ok = await covers.scale(typeof input === 'string' ? input : null, Buffer.isBuffer(input) ? input : null,
        out, ...box);
      assert.equal(ok, size !== null, `case ${i}`);
      if (!ok) continue;
      const probe = require('child_process').spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height',
        '-of', 'csv=p=0', out], { encoding: 'utf8' });
      assert.equal(probe.stdout.trim(), size, `case ${i}`);
    }
  } finally {
    await covers.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('cover requests: one that fails is answered on its own, the next one is served', async () => {
  const { AudioPlayer } = require('../..');
  const dir = TempDir('norvale-cover-requests');
  fs.mkdirSync(path.join(dir, 'scaled'));
  const covers = new CoverServer(new AudioPlayer(), { cacheDir: path.join(dir, 'scaled') });
  try {
    const picture = path.join(dir, 'cover.png');
    require('child_process').spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i',
      'color=c=red:s=64x64', '-frames:v', '1', picture]);
    const port = await covers.start(0);
    assert.ok(port > 0);
    const broken = covers.imageKey({ cover: { id: 'embedded:broken', load: () => { throw new Error('unreadable tags'); } } });
    const good = covers.imageKey({ cover: { id: `file:${picture}`, file: picture } });
    const lines = await Logged(async () => {
      assert.equal((await Get(port, `/image/${broken}?width=32&height=32`)).status, 500);
      for (const key of [good, broken, good]) {
        const answer = await Get(port, `/image/${key}?width=32&height=32`);
        assert.equal(answer.status, key === good ? 200 : 500, key);
        if (key === good) assert.deepEqual([...answer.body.subarray(0, 3)], [0xff, 0xd8, 0xff]);
      }
    });
    assert.equal(lines.filter((l) => /WARN .*Covers: the picture "embedded:broken" failed: unreadable tags/.test(l)).length, 2);
  } finally {
    await covers.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
