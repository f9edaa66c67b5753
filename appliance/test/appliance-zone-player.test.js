'use strict';
// The zone player on the real engine (JACK's dummy driver, a media server's play queue), with the timing of
// the engine's answers in the test's hands: commands that meet a seek still under way, and state records that
// reach the script after the answers of the queue calls made meanwhile.
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { after, before, test } = require('node:test');
const { startJack } = require('../../engine/test/audio-fixtures');
const { startMediaServer } = require('../../engine/test/fixtures/media-server');
const { PlayOrder } = require('../lib/play-order');
const { ZonePlayer } = require('../lib/zone-player');
const { PlayQueueSource, ParsePlayQueue } = require('../lib/play-queue-source');
const log = require('../lib/log');
const { MakeAlbum } = require('./album');
const { TempDir, WaitFor } = require('./peers');

const TIMEOUT = 20000;
const QUEUE_CALLS = ['stop', 'enqueue', 'remove', 'pause', 'resume'];

// The real engine as the zone player sees it, with two of its timings fixed by the test. Seeks made while
// seeks are held wait until released, as a seek waits for a thread of the engine's pool. State records that
// come while a queue call is under way are handed over after the calls have all answered: the main thread
// may take a worker's answer before the state events queued beside it.
class TimedEngine {
  constructor(engine) {
    this.engine = engine;
    this.holdingSeeks = false;
    this.heldSeeks = [];
    this.callsUnderWay = 0;
    this.heldRecords = [];
    this.delivered = [];
    this.deliver = () => {};
    for (const method of QUEUE_CALLS) {
      this[method] = (...args) => {
        const answer = args.pop();
        this.callsUnderWay++;
        engine[method](...args, (...results) => setImmediate(() => {
          answer(...results);
          // Once the caller has gone on from the answer (its promise reactions run before the next turn).
          setImmediate(() => {
            this.callsUnderWay--;
            this.handOver();
          });
        }));
      };
    }
  }

  setStateChangeMaxInterval(seconds) { this.engine.setStateChangeMaxInterval(seconds); }

  setVolume(volume) { this.engine.setVolume(volume); }

  setStateChangeCallback(fn) {
    this.deliver = fn;
    this.engine.setStateChangeCallback((record) => {
      this.heldRecords.push(record);
      this.handOver();
    });
  }

  handOver() {
    if (this.callsUnderWay > 0) return;
    const records = this.heldRecords;
    this.heldRecords = [];
    for (const record of records) {
      this.delivered.push(record);
      this.deliver(record);
    }
  }

  seekTime(ms) {
    if (this.holdingSeeks) this.heldSeeks.push(ms);
    else this.engine.seekTime(ms);
  }

  releaseSeeks() {
    this.holdingSeeks = false;
    for (const ms of this.heldSeeks.splice(0)) this.engine.seekTime(ms);
  }

  // Waits for a record handed to the zone player after the first `count` ones.
  recordAfter(count, match, what) {
    return WaitFor(() => this.delivered.slice(count).find(match), TIMEOUT, what);
  }
}

let dir;
let jack;
let media;
let engine;
let timed;
let player;
let tracks;

before(async () => {
  dir = TempDir('norvale-zone-player');
  const album = MakeAlbum(dir, { tracks: 2, seconds: 8, extras: false });
  jack = await startJack();
  process.env.TESSARA_JACK = '1';
  process.env.HOME = path.join(dir, 'home');
  fs.mkdirSync(process.env.HOME);
  media = await startMediaServer({ mediaDir: album.music });
  const server = `http://127.0.0.1:${media.ports[0]}`;
  const item = (id, file) => ({
    playQueueItemID: id, key: `/library/metadata/${id}`, ratingKey: String(id), title: `Item ${id}`, duration: 8000,
    Media: [{ container: 'flac', audioCodec: 'flac', bitrate: 900, Part: [{ key: `/media/${path.basename(file)}` }] }],
  });
  const document = JSON.stringify({
    MediaContainer: { Metadata: [item(101, album.tracks[0].file), item(102, album.tracks[1].file)] },
  });
  media.setDocument('/playQueues/3', document);
  tracks = ParsePlayQueue(document, { server }).tracks;
  const queue = new PlayQueueSource({ server, playQueue: '/playQueues/3' });

  log.setSink(() => {});
  const { AudioPlayer } = require('../..');
  engine = new AudioPlayer();
  timed = new TimedEngine(engine);
  player = new ZonePlayer(timed, new PlayOrder(tracks), (...args) => queue.itemFor(...args));
  queue.setUp(engine);
  player.setAfterStop(() => queue.setUp(engine));
});

after(async () => {
  if (player) await player.stop();
  if (media) await media.close();
  if (jack) await jack.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('"previous" while its seek to the start is under way, then again, plays the item before', async () => {
  player.order.skip();
  await player.run('start', () => player.startTrack(player.order.current(), false));
  await timed.recordAfter(0, (r) => r.identifier === '102' && r.state === 'playing' && r.time > 3.2,
    'the second item past 3 s');

  timed.holdingSeeks = true;
  await player.previous();
  assert.deepEqual(timed.heldSeeks, [0], 'the first press moves the item to its start');
  assert.equal(player.position, 0);
  // The engine reports on, from where it was before the seek.
  const seen = timed.delivered.length;
  await timed.recordAfter(seen, (r) => r.identifier === '102' && r.time > 3, 'a record from before the seek');
  assert.equal(player.position, 0, 'a record from before the seek does not undo it');

  const shown = [];
  player.on('track', () => shown.push(player.currentTrack ? player.currentTrack.identifier : null));
  let ends = 0;
  player.on('end', () => ends++);
  await player.previous();
  assert.deepEqual(timed.heldSeeks, [0], 'the second press goes back instead of seeking again');
  assert.equal(player.currentTrack.identifier, '101');
  const afterBack = timed.delivered.length;
  await timed.recordAfter(afterBack, (r) => r.identifier === '101' && r.state === 'playing' && r.time > 0.5,
    'the engine playing 101');
  await player.run('settled', async () => {});
  // Whatever the engine still reported of the item it played before, the zone stays with the engine.
  const [, queued] = await new Promise((resolve) => engine.getQueue((...args) => resolve(args)));
  assert.deepEqual(queued, ['101', '102']);
  assert.deepEqual({ shown: [...new Set(shown)], ends, state: player.state, idle: player.isIdle },
    { shown: ['101'], ends: 0, state: 'playing', idle: false });
  assert.equal(player.order.peekNext().identifier, '102');

  // The first seek lands late, on the item the engine plays now; the zone stays there.
  timed.releaseSeeks();
  const afterSeek = timed.delivered.length;
  await timed.recordAfter(afterSeek, (r) => r.identifier === '101' && r.state === 'playing' && r.time > 1,
    'the engine playing on after the late seek');
  assert.deepEqual({ track: player.currentTrack.identifier, ends, idle: player.isIdle },
    { track: '101', ends: 0, idle: false });
});
