'use strict';
// The music library's index on its own (no engine, no broker): what a sync reads and keeps, a restart that
// reads nothing, the index file when it is damaged or not ours, bad input of every kind, watching, and the
// play order paging through the index.
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { test } = require('node:test');
const Database = require('better-sqlite3');
const { Library } = require('../lib/library');
const { LibraryIndex, SCHEMA_VERSION } = require('../lib/library-index');
const { TagReaderPool } = require('../lib/tag-reader-pool');
const { TrackCache } = require('../lib/track-cache');
const { IndexedTrackList } = require('../lib/indexed-track-list');
const { PlayOrder, SeededRandom } = require('../lib/play-order');
const { FlacMetadataLength, ReadFlacHead } = require('../lib/flac-head');
const { FlacFields } = require('../lib/flac-tags');
const { StateDirectory } = require('../lib/state-directory');
const log = require('../lib/log');
const { MakeAlbum } = require('./album');
const { TempDir, WaitFor } = require('./peers');

// Every log line goes to lines (and not to standard error) while the tests run.
const lines = [];
log.setSink((line) => lines.push(line));
const LinesAbout = (text) => lines.filter((l) => l.includes(text));

// A pool that counts the files it reads and runs before(file) first: the tests change the file system
// at the moment a file is read with it.
class WatchedPool extends TagReaderPool {
  constructor(before = () => {}) {
    super({ workers: 2 });
    this.before = before;
    this.files = [];
  }

  async readAll(files) {
    for (const file of files) {
      this.files.push(file);
      await this.before(file);
    }
    return super.readAll(files);
  }
}

// An album made once (ffmpeg is slow) and copied into each test's own folder.
let source = null;
function Album() {
  if (!source) {
    const dir = TempDir('norvale-library-source');
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
    source = MakeAlbum(dir, { tracks: 3, seconds: 1, extras: false });
  }
  return source;
}

// A fresh folder with a music folder ("music") holding `albums` copies of the album, one per folder
// ("a01", "a02", ...), and the index's file beside it.
function Setup(t, { albums = 1 } = {}) {
  const dir = TempDir('norvale-library');
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const music = path.join(dir, 'music');
  for (let a = 1; a <= albums; a++) AddAlbum(music, `a${String(a).padStart(2, '0')}`);
  return { dir, music, db: path.join(dir, 'state', 'library.db') };
}

function AddAlbum(music, name) {
  const folder = path.join(music, name);
  fs.mkdirSync(folder, { recursive: true });
  for (const { file } of Album().tracks) fs.copyFileSync(file, path.join(folder, path.basename(file)));
  return folder;
}

function Open(db, options = {}) {
  const index = new LibraryIndex(db, options);
  return { index, cache: new TrackCache(index) };
}

function Paths(index, cache, root) {
  return new IndexedTrackList(cache, index.order()).toArray().map((t) => path.relative(root, t.path));
}

test('sync: the first reads every file, a restart reads none, a later one only what changed', async (t) => {
  const { music, db } = Setup(t, { albums: 2 });
  let { index, cache } = Open(db);
  let pool = new WatchedPool();
  let library = new Library(index, music, { pool });
  const changes = [];
  library.on('changed', ({ ids }) => changes.push({ ids, indexed: index.playableCount }));
  await library.sync();
  assert.equal(pool.files.length, 6);
  assert.deepEqual(Paths(index, cache, music), ['a01/01-song.flac', 'a01/02-song.flac', 'a01/03-song.flac',
    'a02/01-song.flac', 'a02/02-song.flac', 'a02/03-song.flac']);
  // The first album is told on its own, before the second is written.
  assert.equal(changes[0].indexed, 3);
  await library.close();
  index.close();

  ({ index, cache } = Open(db));
  pool = new WatchedPool();
  library = new Library(index, music, { pool });
  assert.equal(index.playableCount, 6, 'a restart finds the tracks without a sync');
  await library.sync();
  assert.deepEqual(pool.files, [], 'nothing read again');

  const changed = path.join(music, 'a01', '02-song.flac');
  fs.appendFileSync(changed, Buffer.alloc(16));
  fs.rmSync(path.join(music, 'a02', '03-song.flac'));
  AddAlbum(music, 'a03');
  await library.sync();
  assert.deepEqual(pool.files.map((f) => path.relative(music, f)).sort(),
    ['a01/02-song.flac', 'a03/01-song.flac', 'a03/02-song.flac', 'a03/03-song.flac']);
  assert.equal(index.playableCount, 8);
  fs.rmSync(path.join(music, 'a03'), { recursive: true });
  await library.sync();
  assert.equal(index.playableCount, 5, 'a vanished folder takes its rows along');
  // An empty music folder (a drive not mounted) keeps the index.
  const aside = `${music}-aside`;
  fs.renameSync(music, aside);
  fs.mkdirSync(music);
  await library.sync();
  assert.equal(index.playableCount, 5);
  fs.rmSync(music, { recursive: true });
  fs.renameSync(aside, music);
  await library.close();
  // Another music folder: its index starts over.
  await new Library(index, path.join(music, 'a01'), { pool: new WatchedPool() }).close();
  assert.equal(index.playableCount, 0);
  index.close();
});

test('sync: a stop in the middle of one removes nothing', async (t) => {
  const { music, db } = Setup(t, { albums: 3 });
  const { index } = Open(db);
  await new Library(index, music, { pool: new WatchedPool() }).sync();
  assert.equal(index.playableCount, 9);
  // A new folder that sorts first: the stop comes as its files are read, before the others were looked at.
  AddAlbum(music, 'a00');
  let closed = null;
  const library = new Library(index, music, { pool: new WatchedPool(() => { closed = closed || library.close(); }) });
  await library.sync();
  await closed;
  assert.equal(index.playableCount, 9);
  index.close();
});

test('index file: damaged, foreign or newer ones are moved aside and a new index is built', async (t) => {
  const { dir, music, db } = Setup(t);
  const cases = [
    ['not a database', (file) => fs.writeFileSync(file, 'these are not the pages you are looking for\n'.repeat(200))],
    ['another program\'s database', (file) => {
      fs.rmSync(file);
      const other = new Database(file);
      other.exec('CREATE TABLE songs (name TEXT); INSERT INTO songs VALUES (\'x\')');
      other.close();
    }],
    ['an index of a newer version', (file) => {
      fs.rmSync(file);
      const newer = new Database(file);
      newer.pragma('user_version = 99');
      newer.close();
    }],
    ['an index with damaged pages', (file) => {
      const bytes = fs.readFileSync(file);
      // Past the header page: the tables' pages.
      for (let i = 4096 + 64; i < bytes.length; i += 7) bytes[i] ^= 0x5a;
      fs.writeFileSync(file, bytes);
    }],
  ];
  for (const [what, make] of cases) {
    fs.rmSync(path.dirname(db), { recursive: true, force: true });
    fs.mkdirSync(path.dirname(db), { recursive: true });
    // A good index first, with its write-ahead log folded in, then spoiled.
    const first = Open(db);
    await new Library(first.index, music, { pool: new WatchedPool() }).sync();
    first.index.close();
    for (const suffix of ['-wal', '-shm']) fs.rmSync(`${db}${suffix}`, { force: true });
    make(db);
    lines.length = 0;
    const { index } = Open(db);
    const aside = fs.readdirSync(path.dirname(db)).filter((name) => name.startsWith('library.db.unusable-'));
    assert.equal(aside.length, 1, what);
    assert.equal(LinesAbout('moved to').length, 1, `${what}: ${lines.join('\n')}`);
    const library = new Library(index, music, { pool: new WatchedPool() });
    await library.sync();
    assert.equal(index.playableCount, 3, what);
    await library.close();
    index.close();
    const check = new Database(db, { readonly: true });
    assert.equal(check.pragma('user_version', { simple: true }), SCHEMA_VERSION, what);
    assert.equal(check.pragma('journal_mode', { simple: true }), 'wal', what);
    check.close();
  }
  assert.ok(fs.existsSync(dir));
});

test('index file: damage found while in use moves it aside and a full sync builds it again', async (t) => {
  const { music, db } = Setup(t, { albums: 2 });
  const { index } = Open(db);
  const library = new Library(index, music, { pool: new WatchedPool() });
  await library.sync();
  // A page that every sync reads is spoilt on disk, the way a bad disk would; a write by another
  // connection makes the index read its pages again.
  index.m_db.pragma('wal_checkpoint(TRUNCATE)');
  const page = index.m_db.prepare("SELECT rootpage FROM sqlite_schema WHERE name = 'tracks_folder'").pluck().get();
  const pageSize = index.m_db.pragma('page_size', { simple: true });
  const fd = fs.openSync(db, 'r+');
  fs.writeSync(fd, Buffer.alloc(pageSize, 0x5a), 0, pageSize, (page - 1) * pageSize);
  fs.closeSync(fd);
  const other = new Database(db);
  other.prepare("INSERT INTO settings (name, value) VALUES ('poke', '1')").run();
  other.close();
  let rebuilt = 0;
  library.on('rebuilt', () => rebuilt++);
  lines.length = 0;
  await library.sync();
  await WaitFor(() => index.playableCount === 6, 10000, 'the index built again');
  assert.equal(rebuilt, 1);
  assert.equal(LinesAbout('moved to').length, 1, lines.join('\n'));
  assert.equal(fs.readdirSync(path.dirname(db)).filter((name) => name.startsWith('library.db.unusable-')).length, 1);
  await library.close();
  index.close();
});

test('bad input: each is logged once and skipped, nothing indexed is lost, syncs go on', async (t) => {
  const cases = [
    {
      what: 'an unreadable file (a link to nothing)',
      make: ({ music }) => fs.symlinkSync(path.join(music, 'nowhere.flac'), path.join(music, 'a01', 'gone.flac')),
      logged: 'gone.flac": skipped, unreadable',
    },
    {
      what: 'a file that changes while it is read',
      make: ({ music }) => AddAlbum(music, 'b-changing'),
      before: (file) => { if (file.endsWith('b-changing/02-song.flac')) fs.appendFileSync(file, Buffer.alloc(8)); },
      logged: '02-song.flac": skipped for now, it changed while it was read',
      tracks: 5,
      after: 6,
    },
    {
      what: 'a file that vanishes while it is read',
      make: ({ music }) => AddAlbum(music, 'b-vanishing'),
      before: (file) => { if (file.endsWith('b-vanishing/02-song.flac')) fs.rmSync(file); },
      logged: '02-song.flac": skipped, it vanished while it was read',
      tracks: 5,
    },
    {
      what: 'a link loop',
      make: ({ music }) => fs.symlinkSync('..', path.join(music, 'a01', 'loop')),
      logged: 'loop": skipped, a link to a folder met before',
    },
    {
      what: 'a name that is not UTF-8',
      make: ({ music }) => fs.copyFileSync(Album().tracks[0].file,
        Buffer.concat([Buffer.from(`${music}/a01/bad-`), Buffer.from([0xff, 0xfe]), Buffer.from('.flac')])),
      logged: '.flac": skipped, its name is not valid UTF-8',
    },
    {
      what: 'more music files than the limit',
      make: ({ music }) => AddAlbum(music, 'b-over'),
      options: { maxFiles: 4 },
      logged: 'more than 4 music files; the rest are not indexed',
      tracks: 4,
    },
    {
      what: 'the index\'s disk full',
      make: ({ music }) => { for (let a = 0; a < 12; a++) AddAlbum(music, `b-full-${a}`); },
      full: true,
      logged: 'is full; changes wait for room',
      // What fitted before the disk was full stays.
      tracks: (n) => n >= 3 && n < 3 + 36,
    },
  ];
  for (const c of cases) {
    const setup = Setup(t);
    // What is indexed before the bad input comes: one album.
    const first = Open(setup.db);
    await new Library(first.index, setup.music, { pool: new WatchedPool() }).sync();
    const pages = first.index.m_db.pragma('page_count', { simple: true });
    first.index.close();
    c.make(setup);
    lines.length = 0;
    const { index } = Open(setup.db, c.full ? { maxPages: pages + 1 } : {});
    const library = new Library(index, setup.music, { pool: new WatchedPool(c.before), ...c.options });
    await library.sync();
    await library.sync();
    assert.equal(LinesAbout(c.logged).length, 1, `${c.what}: ${lines.join('\n')}`);
    const indexed = new IndexedTrackList(new TrackCache(index), index.order()).toArray().map((tr) => tr.path);
    for (let n = 1; n <= 3; n++) {
      assert.ok(indexed.includes(path.join(setup.music, 'a01', `0${n}-song.flac`)), `${c.what}: the first album stays`);
    }
    const expected = typeof c.tracks === 'function' ? c.tracks : (n) => n === (c.tracks || 3);
    assert.ok(expected(indexed.length), `${c.what}: ${indexed.length} tracks: ${indexed.join(', ')}`);
    await library.close();
    index.close();
    if (c.after) {
      // Settled: the next sync indexes it.
      const again = Open(setup.db);
      const next = new Library(again.index, setup.music, { pool: new WatchedPool() });
      await next.sync();
      assert.equal(again.index.playableCount, c.after, c.what);
      await next.close();
      again.index.close();
    }
  }
});

test('watching: a file added, changed or removed is in the index within seconds, with events or by polling', async (t) => {
  for (const mode of [{ poll: false }, { poll: true, pollMs: 500 }]) {
    const { music, db } = Setup(t);
    const { index } = Open(db);
    const library = new Library(index, music, { pool: new WatchedPool() });
    const watcher = library.watch(mode);
    await library.sync();
    assert.equal(watcher.polling, mode.poll);
    const where = mode.poll ? 'polling' : 'inotify';
    AddAlbum(music, 'a02');
    await WaitFor(() => index.playableCount === 6, 10000, `${where}: a new folder indexed`);
    fs.rmSync(path.join(music, 'a01', '01-song.flac'));
    await WaitFor(() => index.playableCount === 5, 10000, `${where}: a removed file gone`);
    const retagged = path.join(music, 'a02', '02-song.flac');
    fs.copyFileSync(path.join(music, 'a02', '03-song.flac'), retagged);
    await WaitFor(() => index.tracks(index.order().ids).some((row) => row.path === retagged && row.title === 'Song 3'),
      10000, `${where}: a changed file read again`);
    fs.rmSync(path.join(music, 'a02'), { recursive: true });
    await WaitFor(() => index.playableCount === 2, 10000, `${where}: a removed folder gone`);
    await library.close();
    index.close();
  }
});

// Tracks written straight into an index: title, album and track number are all the order needs.
function WriteTracks(index, folder, count, first = 1) {
  const records = Array.from({ length: count }, (_, i) => {
    const n = first + i;
    const file = path.join(folder, `${String(n).padStart(4, '0')}.flac`);
    return {
      path: file, size: 1, mtime: 1,
      track: { key: `k${n}`, path: file, title: `t${n}`, album: path.basename(folder), track: n, duration: 10, container: 'flac', codec: 'flac' },
    };
  });
  return index.writeFolder(folder, { records });
}

test('play order over the index: album order, seeded shuffle and changes of the library', (t) => {
  const { db } = Setup(t, { albums: 0 });
  const { index, cache } = Open(db);
  WriteTracks(index, '/m/b', 300);
  WriteTracks(index, '/m/a', 200);
  const list = () => new IndexedTrackList(cache, index.order());
  const plain = index.m_db.prepare('SELECT id FROM tracks WHERE playable ORDER BY sort_key').pluck().all();
  assert.deepEqual(Array.from(index.order().ids), plain, 'the order as a plain query gives it');
  const inMemory = list().toArray().map((track) => ({ ...track }));
  assert.equal(inMemory[0].path, '/m/a/0001.flac');
  // The same walk through the order, paged from the index and from an array of the same tracks.
  const Walk = (order) => {
    const seen = [order.current().path];
    order.setShuffle(true);
    for (let i = 0; i < 60; i++) seen.push(order.skip().path);
    order.setShuffle(false);
    for (let i = 0; i < 5; i++) seen.push(order.skip().path);
    order.removeTrack(order.current());
    seen.push(order.current().path, order.upcomingSummary().count);
    return seen;
  };
  assert.deepEqual(Walk(new PlayOrder(list(), SeededRandom(11))), Walk(new PlayOrder(inMemory, SeededRandom(11))));

  // A record someone holds is the same object however many pages were loaded since.
  const order = new PlayOrder(list(), SeededRandom(5));
  const held = order.current();
  for (let i = 0; i < 499; i++) order.skip();
  order.rewind();
  assert.equal(order.current(), held);

  // The library changes under a pass: the current track stays, new tracks after it follow in album
  // order, those before it count as played, and vanished ones drop out.
  for (let i = 0; i < 10; i++) order.skip(); // at /m/a/0011
  const next = order.peekNext();
  WriteTracks(index, '/m/a', 10, 201); // after the current track
  WriteTracks(index, '/m/0', 5); // before it
  index.removeFolder('/m/b');
  order.updateTracks(list());
  assert.equal(order.current().path, '/m/a/0011.flac');
  assert.equal(order.peekNext(), next);
  assert.equal(order.upcomingSummary().count, 200 - 11 + 10);
  assert.equal(order.upcomingSummary().seconds, (200 - 11 + 10) * 10);
  assert.equal(order.upcoming().at(-1).path, '/m/a/0210.flac');
  // A track that did not play stays out when the library changes again.
  const failed = order.peekNext();
  order.removeTrack(failed);
  WriteTracks(index, '/m/c', 1);
  order.updateTracks(list());
  assert.ok(!order.upcoming().some((track) => track.path === failed.path));
  assert.equal(order.upcoming().at(-1).path, '/m/c/0001.flac');
  index.close();
});

test('FLAC metadata: bounded block lengths; a plain file reads as music-metadata reads it; mutations never throw', async () => {
  const Block = (type, length, last = false) => Buffer.concat([Buffer.from([(last ? 0x80 : 0) | type]),
    Buffer.from([(length >> 16) & 0xff, (length >> 8) & 0xff, length & 0xff]), Buffer.alloc(Math.min(length, 64))]);
  const cases = [
    [Buffer.from('ID3\x04'), -1],
    [Buffer.from('fLa'), -1],
    [Buffer.from('fLaC'), 8],
    [Buffer.concat([Buffer.from('fLaC'), Block(0, 34, true)]), 42],
    [Buffer.concat([Buffer.from('fLaC'), Block(0, 34), Block(4, 10, true)]), 56],
    [Buffer.concat([Buffer.from('fLaC'), Block(6, 0xffffff)]), Infinity],
    [Buffer.concat([Buffer.from('fLaC'), Block(0, 34), Buffer.from([0x04, 0, 0])]), 46],
  ];
  for (const [bytes, length] of cases) assert.equal(FlacMetadataLength(bytes, 1 << 20), length, bytes.toString('hex'));

  const file = Album().tracks[1].file;
  const head = ReadFlacHead(file);
  const { fields } = FlacFields(head);
  const mm = await import('music-metadata');
  const { common, format } = await mm.parseFile(file, { duration: true });
  assert.deepEqual([fields.title, fields.artist, fields.album, fields.albumArtist, fields.track, fields.disc, fields.duration,
    fields.embeddedCover], [common.title, common.artist, common.album, common.albumartist, common.track.no,
    common.disk.no || undefined, format.duration, common.picture.length > 0]);
  // Flipped bytes and cut ends: an answer within bounds or none, never an exception.
  const random = SeededRandom(17);
  for (let i = 0; i < 3000; i++) {
    const bytes = Buffer.from(head.subarray(0, i % 3 ? head.length : Math.floor(random() * head.length)));
    for (let n = 0; n < 1 + (i % 4); n++) bytes[Math.floor(random() * bytes.length)] = Math.floor(random() * 256);
    const result = FlacFields(bytes);
    if (result) assert.ok(result.fields.duration > 0 && result.sampleRate > 0 && (result.fields.title || '').length <= bytes.length);
  }
});

test('state folder: the unit\'s, else the user\'s state folder under the service\'s name', () => {
  const cases = [
    [{ STATE_DIRECTORY: '/var/lib/norvale-zone:/var/lib/other', HOME: '/h' }, '/var/lib/norvale-zone'],
    [{ XDG_STATE_HOME: '/x/state', HOME: '/h' }, '/x/state/norvale-zone'],
    [{ XDG_STATE_HOME: 'relative', HOME: '/h' }, '/h/.local/state/norvale-zone'],
    [{ HOME: '/h' }, '/h/.local/state/norvale-zone'],
  ];
  for (const [env, folder] of cases) assert.equal(StateDirectory('norvale-zone', env), folder, JSON.stringify(env));
});
