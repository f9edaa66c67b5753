#!/usr/bin/env node
'use strict';
// The zone service: plays a music folder (or a media server's play queue) on the engine and speaks the
// remote-control topics that the touch display and the key remote use, as one zone of this endpoint.
const crypto = require('crypto');
const path = require('path');
const log = require('./lib/log');
const { ParseOptions, USAGE } = require('./lib/options');
const { Broker } = require('./lib/broker');
const { CommandHandler } = require('./lib/command-handler');
const { CoverServer } = require('./lib/cover-server');
const { Library } = require('./lib/library');
const { LibraryIndex } = require('./lib/library-index');
const { TrackCache } = require('./lib/track-cache');
const { IndexedTrackList } = require('./lib/indexed-track-list');
const { StateDirectory } = require('./lib/state-directory');
const { PlayOrder, SeededRandom } = require('./lib/play-order');
const { ZonePlayer } = require('./lib/zone-player');
const { ZonePublisher } = require('./lib/zone-publisher');
const { ZoneVolume } = require('./lib/zone-volume');
const { RemoteZoneSetting } = require('./lib/remote-zone-setting');
const { PlayQueueSource } = require('./lib/play-queue-source');
const { SystemdNotifier } = require('./lib/systemd');
const topics = require('./lib/zone-topics');
const { version } = require('../package.json');

const ENGINE_LEVELS = ['error', 'warn', 'debug', 'debug'];
const SERVICE_NAME = 'norvale-zone';

function FileItem(track, identifier, paused) {
  return {
    identifier, ratingKey: track.key, key: track.key, connections: [], paused, gain: -2000,
    duration: Math.round(track.duration * 1000),
    parts: [{ endpoint: `file://${track.path}`, container: track.container, codec: track.codec }],
  };
}

// The library index of the music folder, kept in the service's state folder. Where that cannot be
// written, the index lives in memory for this run.
function OpenLibrary(folder) {
  const started = Date.now();
  const file = path.join(StateDirectory(SERVICE_NAME), 'library.db');
  let index;
  try {
    index = new LibraryIndex(file);
  } catch (error) {
    log.warn(`Library: cannot keep the index in "${file}" (${error.message}); it lives in memory this time`);
    index = new LibraryIndex(':memory:');
  }
  const cache = new TrackCache(index);
  const library = new Library(index, folder);
  log.info(`Library: index "${index.file}" open with ${index.playableCount} tracks in ${Date.now() - started} ms`);
  return { library, index, cache, list: () => new IndexedTrackList(cache, index.order()) };
}

// The tracks to start with (what the index holds), and for a server play queue its source (fetched later,
// and again when the zone runs out).
function LoadTracks(options) {
  if (!options.server) {
    const library = OpenLibrary(options.music);
    return { tracks: library.list(), itemFor: FileItem, queue: null, library };
  }
  const queue = new PlayQueueSource(options);
  return { tracks: [], itemFor: (...args) => queue.itemFor(...args), queue, library: null };
}

// Starts watching and syncing the folder (while the engine loads); resolves when the first sync is done.
function StartLibrary({ library, cache }) {
  library.on('changed', ({ ids }) => cache.forget(ids));
  library.watch();
  return library.sync();
}

// Plays what the index holds and follows the library as it is indexed and changes: the order takes the new
// tracks without leaving its place, and a zone that had nothing to play starts with the first album indexed.
function FollowLibrary({ library, cache, list }, synced, { player, order, publisher, paused }) {
  let waitingForTracks = order.isEmpty;
  if (!order.isEmpty) player.run('start', () => player.startTrack(order.current(), paused));
  const update = () => {
    player.run('library', async () => {
      order.updateTracks(list());
      if (waitingForTracks && !order.isEmpty && player.isIdle) {
        waitingForTracks = false;
        await player.startTrack(order.current(), paused);
      }
      publisher.publishTrack();
    });
    player.orderChanged();
  };
  library.on('changed', update);
  // An index built anew has new row ids: the order starts over with what it holds.
  library.on('rebuilt', () => {
    cache.clear();
    player.run('library', () => {
      order.setTracks(list());
      publisher.publishTrack();
    });
  });
  // What was indexed while the engine loaded.
  update();
  synced.then(() => {
    if (order.isEmpty) log.warn('Nothing to play: the zone stays stopped until music is added');
  });
}

async function Main() {
  let options;
  try {
    options = ParseOptions(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`${error.message}\n${USAGE}\n`);
    process.exit(2);
  }
  if (options.debug) log.setDebug(true);
  log.info(`Starting the zone service ${version} for zone "${options.zone}"`);
  const systemd = new SystemdNotifier();
  systemd.startWatchdog();
  // A stop asked for before the service is set up is carried out once it is.
  let shutdown = null;
  let stopAsked = null;
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.on(signal, () => {
      if (shutdown) shutdown(signal);
      else stopAsked = stopAsked || signal;
    });
  }

  // Ready as soon as the index is open: the folder's sync starts, then the engine, the broker and playback.
  const { tracks, itemFor, queue, library } = LoadTracks(options);
  await systemd.ready();
  const synced = library ? StartLibrary(library) : null;

  const { AudioPlayer } = require('..');
  const engine = new AudioPlayer();
  engine.setLoggerCallback(({ level, message }) => log[ENGINE_LEVELS[level] || 'debug'](`Engine: ${message}`));
  const zone = {
    id: options.zoneId || `zone-${crypto.createHash('sha1').update(options.zone).digest('hex').slice(0, 12)}`,
    name: options.zone,
    version,
  };
  const order = new PlayOrder(tracks, options.shuffleSeed === null ? Math.random : SeededRandom(options.shuffleSeed));
  const player = new ZonePlayer(engine, order, itemFor);
  if (queue) {
    queue.setUp(engine);
    player.setAfterStop(() => queue.setUp(engine));
  }
  const volume = new ZoneVolume((v) => player.setVolume(v), options.volume);
  const covers = new CoverServer(engine);
  await covers.start(options.httpPort);

  let outputName = 'Engine output';
  const broker = new Broker({
    url: `mqtt://127.0.0.1:${options.brokerPort}`,
    clientId: `norvale-zone-${zone.id}`,
    subscriptions: [topics.COMMAND, topics.REMOTE_CONTROL_ZONE],
    will: { topic: topics.CONNECTED, payload: 'false' },
  });
  const publisher = new ZonePublisher({ zone, broker, player, volume, covers, outputName: () => outputName });
  const commands = new CommandHandler({
    zoneId: zone.id, player, volume,
    changed: { settings: () => publisher.publishSettings(), volume: () => publisher.publishVolume() },
  });
  const remoteZone = new RemoteZoneSetting(broker, zone.name);
  broker.on('message', (topic, payload) => {
    if (topic === topics.COMMAND) commands.handle(payload);
    else remoteZone.onMessage(topic, payload);
  });
  player.on('change', () => publisher.publishTrack());
  player.on('track', () => publisher.publishTrack());
  player.on('position', () => publisher.publishPosition());
  publisher.publishAll();
  engine.getAudioDevices((error, devices) => {
    const device = Array.isArray(devices) && (devices.find((d) => d.defaulted) || devices[0]);
    if (device && device.name) outputName = device.name;
    publisher.publishAll();
  });

  if (queue) {
    // A queue that arrives when nothing was known plays as it would have at start; one fetched again after
    // the end replaces the order (less the items that did not play) and the zone waits at its start.
    const takeQueue = (fresh) => player.run('queue', async () => {
      if (!player.isIdle) return;
      const first = order.isEmpty;
      order.setTracks(fresh.filter((track) => !player.hasFailed(track)));
      if (order.isEmpty) queue.refresh(takeQueue);
      else if (first) await player.startTrack(order.current(), options.paused);
      else player.announceTrack();
    });
    player.on('change', () => { if (player.state === 'playing') queue.notePlayed(); });
    player.on('end', () => queue.refresh(takeQueue));
    queue.refresh(takeQueue);
  }

  let stopping = false;
  shutdown = async (signal) => {
    if (stopping) return;
    stopping = true;
    log.info(`Stopping on ${signal}`);
    await systemd.stopping();
    if (queue) queue.stop();
    if (library) {
      library.library.removeAllListeners('changed');
      library.library.removeAllListeners('rebuilt');
      await library.library.close();
    }
    await player.stop();
    broker.publishRetained(topics.CONNECTED, 'false');
    publisher.set('state', 'stopped');
    await broker.end();
    await covers.close();
    if (library) library.index.close();
    log.info('Goodbye');
    // The engine keeps the event loop alive for its events.
    process.exit(0);
  };
  if (stopAsked) return shutdown(stopAsked);
  broker.connect();
  if (library) FollowLibrary(library, synced, { player, order, publisher, paused: options.paused });
}

process.on('uncaughtException', (error) => {
  log.error(`Uncaught: ${error.stack || error}`);
  process.exit(1);
});

Main().catch((error) => {
  log.error(`Start failed: ${error.stack || error}`);
  process.exit(1);
});
