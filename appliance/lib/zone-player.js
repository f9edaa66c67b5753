'use strict';
// Drives the engine for the zone: keeps the current track and the one after it queued (the engine holds
// no more), follows the engine's state records, and moves the play order on when a track ends. Emits
// 'change' (state), 'track', 'position', and 'end' when the zone stops because nothing follows.
// Engine calls are made one after another through a chain, so commands that arrive together never
// interleave their enqueue and stop calls.
const { EventEmitter } = require('events');
const log = require('./log');

const RESTART_THRESHOLD_S = 3;
// How long after a start, seek or resume of ours a "paused" record still means that step, not a pause.
const SETTLE_MS = 3000;

class ZonePlayer extends EventEmitter {
  // engine: an AudioPlayer of the engine module; order: a PlayOrder; itemFor(track, identifier, paused) builds
  // the engine's item record for a track.
  constructor(engine, order, itemFor) {
    super();
    this.m_engine = engine;
    this.m_order = order;
    this.m_itemFor = itemFor;
    this.m_queued = []; // [{ id, track }]: the engine's current item, then its next one
    this.m_serial = 0;
    this.m_chain = Promise.resolve();
    this.m_state = 'stopped';
    // What the user asked for. The engine also reports "paused" for a moment while it seeks, and on its own
    // when its output is gone; the zone shows the latter as it is.
    this.m_paused = false;
    this.m_settleUntil = 0;
    this.m_position = 0;
    // A seek of ours to the start has been asked for and no record has shown it yet: the engine seeks on a
    // thread of its own, and its records until then carry the position from before.
    this.m_restarting = false;
    this.m_duration = 0;
    this.m_failed = new Set();
    this.m_lastId = null; // identifier of the engine's latest record for one of our items
    this.m_reporting = false; // a record has come: the engine's state thread runs
    this.m_onStopped = []; // what waits for the engine's next "stopped" record
    this.m_afterStop = () => {};
    engine.setStateChangeMaxInterval(1);
    engine.setStateChangeCallback((record) => this.onRecord(record));
  }

  get state() { return this.m_state; }
  get position() { return this.m_position; }
  get duration() { return this.m_duration; }
  get order() { return this.m_order; }
  hasFailed(track) { return this.m_failed.has(track.path); }
  // Nothing is queued on the engine: the order may be replaced.
  get isIdle() { return this.m_queued.length === 0; }
  // The track the zone shows: the engine's current one, or the order's when nothing is queued.
  get currentTrack() { return this.m_queued.length ? this.m_queued[0].track : this.m_order.current(); }

  // fn runs after each stop of the engine, which also forgets the server play queue it was given.
  setAfterStop(fn) {
    this.m_afterStop = fn;
  }

  // Records of the items played until now may still be on their way after the stop has answered (the engine
  // closes the item it reported last with one more record of it), and items queued next may carry the same
  // identifiers. The stop's own "stopped" record comes after those, so nothing new is queued before it.
  async stopEngine() {
    const stopped = this.m_queued.length && this.m_reporting
      ? new Promise((resolve) => this.m_onStopped.push(resolve)) : null;
    this.m_queued = [];
    this.m_restarting = false;
    await this.call('stop');
    if (stopped) await stopped;
    this.m_lastId = null;
    this.m_afterStop();
  }

  call(method, ...args) {
    return new Promise((resolve) => this.m_engine[method](...args, (error, result) => resolve(result)));
  }

  // Runs fn after every operation queued before it; errors are logged, never thrown at the caller.
  run(name, fn) {
    this.m_chain = this.m_chain.then(fn).catch((error) => log.error(`ZonePlayer: ${name} failed: ${error.stack || error}`));
    return this.m_chain;
  }

  settle() {
    this.m_settleUntil = Date.now() + SETTLE_MS;
  }

  setState(state) {
    if (state === this.m_state) return;
    this.m_state = state;
    this.emit('change');
  }

  async enqueueTrack(track, paused) {
    // A track's own identifier (a server's play queue item) unless that track is queued already.
    const serial = ++this.m_serial;
    const id = track.identifier && !this.m_queued.some((q) => q.id === track.identifier)
      ? track.identifier : `${track.key}-${serial}`;
    this.m_queued.push({ id, track });
    log.debug(`ZonePlayer: enqueue ${id} "${track.path}"${paused ? ' paused' : ''}`);
    await this.call('enqueue', this.m_itemFor(track, id, paused));
  }

  // Replaces whatever the engine plays with track (and the one after it).
  async startTrack(track, paused) {
    if (this.m_queued.length) await this.stopEngine();
    if (!track) {
      this.m_position = 0;
      this.setState('stopped');
      this.announceTrack();
      this.emit('end');
      return;
    }
    this.m_position = 0;
    this.m_duration = track.duration;
    this.m_paused = Boolean(paused);
    this.settle();
    this.setState(paused ? 'paused' : 'loading');
    await this.enqueueTrack(track, paused);
    // The engine may start the very first item of its output although it asked to be paused.
    if (paused) await this.call('pause', true);
    this.announceTrack();
    await this.queueFollower();
  }

  // Makes the engine's next item the order's next track.
  async queueFollower() {
    const wanted = this.m_order.peekNext();
    const queuedNext = this.m_queued[1];
    if (queuedNext && wanted && queuedNext.track === wanted) return;
    if (queuedNext) {
      this.m_queued.splice(1, 1);
      await this.call('remove', queuedNext.id);
    }
    if (wanted && this.m_queued.length === 1) await this.enqueueTrack(wanted, false);
  }

  // One line per change of what the engine reports: its state, item or volume.
  logRecord(record) {
    const text = `${record.state} ${record.identifier || '-'} volume ${record.volume}`;
    if (text === this.m_lastLogged) return;
    this.m_lastLogged = text;
    log.info(`ZonePlayer: engine ${text}`);
  }

  announceTrack() {
    const track = this.currentTrack;
    const id = this.m_queued.length ? this.m_queued[0].id : '-';
    log.info(`ZonePlayer: track ${id} "${track ? track.path : ''}" (${this.m_state})`);
    this.emit('track');
  }

  onRecord(record) {
    if (!record || typeof record !== 'object') return;
    this.m_reporting = true;
    this.logRecord(record);
    if (record.state === 'stopped') for (const resolve of this.m_onStopped.splice(0)) resolve();
    const index = this.m_queued.findIndex((q) => q.id === record.identifier);
    if (index < 0) {
      // The engine ran out of items. Only an end that follows a record of our last item is the natural end
      // of the queue; a stop that this service asked for may still be reporting after a new item was queued.
      if (record.state === 'stopped' && this.m_queued.length === 1 && this.m_lastId === this.m_queued[0].id) {
        this.m_queued = [];
        this.m_order.rewind();
        this.m_position = 0;
        this.setState('stopped');
        this.announceTrack();
        this.emit('end');
      }
      return;
    }
    this.m_lastId = record.identifier;
    if (index > 0) {
      // The engine went on to our next item: the order follows.
      this.m_queued.splice(0, index);
      this.m_order.advance();
      this.m_duration = this.m_queued[0].track.duration;
      this.m_position = 0;
      this.m_restarting = false;
      this.announceTrack();
      this.run('follow', () => this.queueFollower());
    }
    const entry = this.m_queued[0];
    if (record.state === 'error') return this.onItemError(entry);
    if (record.duration > 0) this.m_duration = record.duration;
    if (record.time >= 0 && !(this.m_restarting && record.time > RESTART_THRESHOLD_S)) {
      this.m_restarting = false;
      this.m_position = record.time;
    }
    let state = { playing: 'playing', paused: 'paused', buffering: 'loading' }[record.state];
    if (state === 'paused' && !this.m_paused && Date.now() < this.m_settleUntil) state = 'loading';
    if (state === 'paused' && !this.m_paused && this.m_state !== 'paused') {
      log.warn('ZonePlayer: the engine paused by itself; a play press resumes it');
    }
    if (state) this.setState(state);
    this.emit('position');
  }

  onItemError(entry) {
    if (entry.failed) return;
    entry.failed = true;
    if (!this.m_failed.has(entry.track.path)) {
      this.m_failed.add(entry.track.path);
      log.warn(`ZonePlayer: "${entry.track.path}" does not play; skipping it`);
    }
    this.run('skip failed item', async () => {
      const wasPaused = this.m_paused;
      let next = this.m_order.skip();
      this.m_order.removeTrack(entry.track);
      if (next === entry.track || this.m_order.isEmpty) next = null;
      if (!next) this.m_order.rewind();
      await this.startTrack(next, wasPaused);
    });
  }

  playPause() {
    return this.run('playpause', async () => {
      if (this.m_queued.length === 0) return this.startTrack(this.m_order.current(), false);
      if (!this.m_paused && this.m_state === 'paused') {
        // The engine paused without being asked: the zone shows "paused", so the press means play.
        log.info('ZonePlayer: resume after the engine paused by itself');
        this.setState('loading');
        this.settle();
        await this.call('resume');
        return;
      }
      this.m_paused = !this.m_paused;
      if (!this.m_paused) this.settle();
      log.debug(`ZonePlayer: ${this.m_paused ? 'pause' : 'resume'} as asked`);
      this.setState(this.m_paused ? 'paused' : 'playing');
      await (this.m_paused ? this.call('pause', false) : this.call('resume'));
    });
  }

  pause() {
    return this.run('pause', async () => {
      if (this.m_queued.length === 0 || this.m_paused) return;
      this.m_paused = true;
      this.setState('paused');
      await this.call('pause', false);
    });
  }

  stop() {
    return this.run('stop', async () => {
      this.m_position = 0;
      await this.stopEngine();
      this.setState('stopped');
      this.announceTrack();
    });
  }

  next() {
    return this.run('next', async () => {
      const next = this.m_order.skip();
      if (!next) {
        // Past the last track: the zone stops at the start of the album.
        this.m_order.rewind();
        return this.startTrack(null, false);
      }
      return this.startTrack(next, this.m_paused);
    });
  }

  // A track that has played more than a few seconds starts again; otherwise the one before it plays.
  previous() {
    return this.run('previous', async () => {
      if (this.m_queued.length && this.m_position > RESTART_THRESHOLD_S) {
        this.m_position = 0;
        this.m_restarting = true;
        this.settle();
        this.m_engine.seekTime(0);
        this.emit('position');
        return;
      }
      return this.startTrack(this.m_order.back(), this.m_paused);
    });
  }

  // After a change of shuffle, loop or radio: the engine's next item follows the order again.
  orderChanged() {
    return this.run('order', async () => {
      if (this.m_queued.length) await this.queueFollower();
    });
  }

  setVolume(volume) {
    this.m_engine.setVolume(volume);
  }
}

module.exports = { ZonePlayer, RESTART_THRESHOLD_S };
