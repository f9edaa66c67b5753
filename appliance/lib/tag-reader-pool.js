'use strict';
// Reads tags of many files at once: a few worker threads (one per core, at most MAX_WORKERS), each with a
// few files in flight so that reads overlap with parsing. Workers start with the first file and end after
// a few idle seconds, so a library at rest costs no memory for them. Where no worker can start, files
// are read on the calling thread.
const os = require('os');
const path = require('path');
const { Worker } = require('worker_threads');
const log = require('./log');
const { ReadTrackChecked } = require('./track-reader');

const MAX_WORKERS = 4;
const IN_FLIGHT_PER_WORKER = 4;
const IDLE_MS = 5000;
const WORKER_FILE = path.join(__dirname, 'tag-reader-worker.js');

class TagReaderPool {
  constructor({ workers = Math.min(MAX_WORKERS, os.availableParallelism ? os.availableParallelism() : os.cpus().length) } = {}) {
    this.m_size = Math.max(1, workers);
    this.m_workers = []; // [{ worker, busy }]
    this.m_waiting = []; // [{ file, resolve }]
    this.m_pending = new Map(); // id -> { resolve, slot, file }
    this.m_nextId = 1;
    this.m_idleTimer = null;
    this.m_noWorkers = false;
  }

  // Resolves the track reader's answer for file ({ track [, warning] } or { error, reason }) with the file's
  // size and time after the read in after.
  read(file) {
    if (this.m_noWorkers) return ReadTrackChecked(file);
    clearTimeout(this.m_idleTimer);
    this.m_idleTimer = null;
    return new Promise((resolve) => {
      this.m_waiting.push({ file, resolve });
      this.dispatch();
    });
  }

  startWorker() {
    let worker;
    try {
      worker = new Worker(WORKER_FILE);
    } catch (error) {
      log.warn(`Library: no worker threads (${error.message}); tags are read on the main thread`);
      this.m_noWorkers = true;
      return null;
    }
    const slot = { worker, busy: 0 };
    worker.on('message', ({ id, result }) => this.settle(id, result));
    worker.on('error', (error) => this.lose(slot, error));
    worker.on('exit', () => this.lose(slot, null));
    this.m_workers.push(slot);
    return slot;
  }

  dispatch() {
    while (this.m_waiting.length) {
      let slot = this.m_workers.reduce((best, s) => (!best || s.busy < best.busy ? s : best), null);
      if ((!slot || slot.busy > 0) && this.m_workers.length < this.m_size) slot = this.startWorker() || slot;
      if (this.m_noWorkers) {
        for (const { file, resolve } of this.m_waiting.splice(0)) resolve(ReadTrackChecked(file));
        return;
      }
      if (!slot || slot.busy >= IN_FLIGHT_PER_WORKER) return;
      const { file, resolve } = this.m_waiting.shift();
      const id = this.m_nextId++;
      // A worker with files keeps the process alive; an idle one does not.
      if (slot.busy++ === 0) slot.worker.ref();
      this.m_pending.set(id, { resolve, slot, file });
      slot.worker.postMessage({ id, file });
    }
  }

  settle(id, result) {
    const entry = this.m_pending.get(id);
    if (!entry) return;
    this.m_pending.delete(id);
    if (--entry.slot.busy === 0) entry.slot.worker.unref();
    entry.resolve(result);
    this.dispatch();
    if (this.m_pending.size === 0 && this.m_waiting.length === 0 && !this.m_idleTimer) {
      this.m_idleTimer = setTimeout(() => this.stop(), IDLE_MS);
      this.m_idleTimer.unref();
    }
  }

  // A worker that died answers its files as unreadable; the next file starts a new worker.
  lose(slot, error) {
    const index = this.m_workers.indexOf(slot);
    if (index < 0) return;
    this.m_workers.splice(index, 1);
    if (error) log.warn(`Library: a tag reader thread failed: ${error.message}`);
    for (const [id, entry] of this.m_pending) {
      if (entry.slot === slot) this.settle(id, { error: 'unreadable', reason: 'its reader thread ended' });
    }
    this.dispatch();
  }

  // Ends the workers; files asked for later start new ones, those still in flight are answered unread.
  async stop() {
    clearTimeout(this.m_idleTimer);
    this.m_idleTimer = null;
    const slots = this.m_workers.splice(0);
    await Promise.all(slots.map((s) => s.worker.terminate()));
    for (const [id, entry] of this.m_pending) {
      if (slots.includes(entry.slot)) this.settle(id, { error: 'unreadable', reason: 'the reader stopped' });
    }
  }
}

module.exports = { TagReaderPool };
