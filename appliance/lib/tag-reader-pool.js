'use strict';
// Reads tags of many files at once: a few worker threads (one per core, at most MAX_WORKERS), each sent a
// folder's files in one message and answering for all of them in one, with several folders queued so that
// a worker never waits for the next. Workers start with the first folder and end after a few idle
// seconds, so a library at rest costs no memory for them. Where no worker can start, files are read on the
// calling thread.
const os = require('os');
const path = require('path');
const { Worker } = require('worker_threads');
const log = require('./log');
const { ReadTrackChecked } = require('./track-reader');

const MAX_WORKERS = 4;
const IN_FLIGHT_PER_WORKER = 8;
const IDLE_MS = 5000;
const WORKER_FILE = path.join(__dirname, 'tag-reader-worker.js');

async function ReadHere(files) {
  const results = [];
  for (const file of files) results.push(await ReadTrackChecked(file));
  return results;
}

class TagReaderPool {
  constructor({ workers = Math.min(MAX_WORKERS, os.availableParallelism ? os.availableParallelism() : os.cpus().length) } = {}) {
    this.m_size = Math.max(1, workers);
    this.m_workers = []; // [{ worker, busy }]
    this.m_waiting = []; // [{ files, resolve }]
    this.m_pending = new Map(); // id -> { resolve, slot, files }
    this.m_nextId = 1;
    this.m_idleTimer = null;
    this.m_noWorkers = false;
  }

  // Resolves the track reader's answer for each of files, in their order ({ track [, warning] } or
  // { error, reason }), each with the file's size and time after the read in after.
  readAll(files) {
    if (!files.length) return Promise.resolve([]);
    if (this.m_noWorkers) return ReadHere(files);
    clearTimeout(this.m_idleTimer);
    this.m_idleTimer = null;
    return new Promise((resolve) => {
      this.m_waiting.push({ files, resolve });
      this.dispatch();
    });
  }

  async read(file) {
    return (await this.readAll([file]))[0];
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
    worker.on('message', ({ id, results }) => this.settle(id, results));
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
        for (const { files, resolve } of this.m_waiting.splice(0)) resolve(ReadHere(files));
        return;
      }
      if (!slot || slot.busy >= IN_FLIGHT_PER_WORKER) return;
      const { files, resolve } = this.m_waiting.shift();
      const id = this.m_nextId++;
      // A worker with files keeps the process alive; an idle one does not.
      if (slot.busy++ === 0) slot.worker.ref();
      this.m_pending.set(id, { resolve, slot, files });
      slot.worker.postMessage({ id, files });
    }
  }

  settle(id, results) {
    const entry = this.m_pending.get(id);
    if (!entry) return;
    this.m_pending.delete(id);
    if (--entry.slot.busy === 0) entry.slot.worker.unref();
    entry.resolve(results);
    this.dispatch();
    if (this.m_pending.size === 0 && this.m_waiting.length === 0 && !this.m_idleTimer) {
      this.m_idleTimer = setTimeout(() => this.stop(), IDLE_MS);
      this.m_idleTimer.unref();
    }
  }

  // Files of a worker that ended are answered as unread; the next folder starts a new worker.
  unread(id, entry, reason) {
    this.settle(id, entry.files.map(() => ({ error: 'unreadable', reason })));
  }

  lose(slot, error) {
    const index = this.m_workers.indexOf(slot);
    if (index < 0) return;
    this.m_workers.splice(index, 1);
    if (error) log.warn(`Library: a tag reader thread failed: ${error.message}`);
    for (const [id, entry] of this.m_pending) if (entry.slot === slot) this.unread(id, entry, 'its reader thread ended');
    this.dispatch();
  }

  // Ends the workers; files asked for later start new ones, those still in flight are answered unread.
  async stop() {
    clearTimeout(this.m_idleTimer);
    this.m_idleTimer = null;
    const slots = this.m_workers.splice(0);
    await Promise.all(slots.map((s) => s.worker.terminate()));
    for (const [id, entry] of this.m_pending) if (slots.includes(entry.slot)) this.unread(id, entry, 'the reader stopped');
  }
}

module.exports = { TagReaderPool };
