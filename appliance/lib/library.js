'use strict';
// Keeps the index of a music folder up to date: a sync walks a folder tree (on a thread of its own, see
// folder-walk.js), compares each folder's files with their rows by size and time, reads only new and
// changed files (through the tag reader pool) and drops the rows of vanished ones. Bad files, folders and
// names are skipped and logged once each; no failure of a file, a folder or the index's disk stops a sync
// or loses what is already indexed. An index made for another folder starts over.
// Emits 'changed' ({ ids }) after writes that change what plays: at once for the first tracks of an empty
// index, then at most every CHANGE_MS while a sync goes on, and at its end.
const { EventEmitter } = require('events');
const fs = require('fs');
const path = require('path');
const { Worker } = require('worker_threads');
const log = require('./log');
const { WalkTree } = require('./folder-walk');
const { TagReaderPool } = require('./tag-reader-pool');
const { LibraryWatcher } = require('./library-watcher');
const { IsDamage } = require('./library-index');

const MAX_DEPTH = 16;
const MAX_FILES = 100000;
const WALKER_FILE = path.join(__dirname, 'library-walker-worker.js');
const MAX_FILES_IN_FLIGHT = 256;
const PROGRESS_MS = 3000;
const CHANGE_MS = 5000;
const SETTLE_MS = 300;
const WRITE_BATCH = 64;
const WRITE_MS = 200;
const ROOT_SETTING = 'root';

class Library extends EventEmitter {
  // index: a LibraryIndex; root: the music folder. Options: pool (a TagReaderPool), maxFiles, progressMs.
  constructor(index, root, { pool = new TagReaderPool(), maxFiles = MAX_FILES, progressMs = PROGRESS_MS } = {}) {
    super();
    this.m_index = index;
    this.m_root = path.resolve(root);
    this.m_pool = pool;
    this.m_maxFiles = maxFiles;
    this.m_progressMs = progressMs;
    this.m_reported = new Set();
    this.m_chain = Promise.resolve();
    this.m_pendingChange = [];
    this.m_changeTimer = null;
    this.m_lastChange = 0;
    this.m_writes = [];
    this.m_writeTimer = null;
    this.m_diskFull = false;
    this.m_watcher = null;
    this.m_dirty = new Set();
    this.m_dirtyTimer = null;
    this.m_closed = false;
    if (index.setting(ROOT_SETTING) !== this.m_root) this.commit(() => this.adoptRoot());
  }

  get root() { return this.m_root; }
  get index() { return this.m_index; }

  // An index made for another folder starts over for this one.
  adoptRoot() {
    const before = this.m_index.setting(ROOT_SETTING);
    if (before !== undefined) {
      log.info(`Library: the index was made for "${before}"; starting over for "${this.m_root}"`);
      this.m_index.removeAll();
    }
    this.m_index.setSetting(ROOT_SETTING, this.m_root);
  }

  // Logs a bad file once for the life of the service, however often it is met.
  reportOnce(file, text, level = 'warn') {
    if (this.m_reported.has(file)) return;
    this.m_reported.add(file);
    log[level](`Library: "${file}": ${text}`);
  }

  // Runs fn after every sync queued before it.
  queue(fn) {
    this.m_chain = this.m_chain.then(() => (this.m_closed ? null : fn())).catch((error) => this.failed(error));
    return this.m_chain;
  }

  // A damaged index found in use is moved aside and built again by a full sync ('rebuilt' tells that every
  // row id is new); any other failure is logged and the next sync tries again.
  failed(error) {
    if (!IsDamage(error) || this.m_closed) {
      log.error(`Library: sync failed: ${error.stack || error}`);
      return;
    }
    this.m_writes = [];
    this.m_pendingChange = [];
    this.m_index.rebuild(error);
    this.commit(() => this.adoptRoot());
    this.emit('rebuilt');
    this.sync();
  }

  // Syncs the whole folder; resolves when done.
  sync() {
    return this.queue(() => this.syncTree(this.m_root, true));
  }

  // Watches the folder for changes (see LibraryWatcher); pollMs is the period of the fallback.
  watch(options = {}) {
    this.m_watcher = new LibraryWatcher(this.m_root, {
      ...options,
      onChange: (file) => this.noteChanged(file),
      onPoll: () => this.sync(),
    });
    this.m_watcher.start();
    return this.m_watcher;
  }

  // A path the watcher saw change: synced after the burst of events it belongs to has settled.
  noteChanged(file) {
    this.m_dirty.add(file);
    clearTimeout(this.m_dirtyTimer);
    this.m_dirtyTimer = setTimeout(() => this.queue(() => this.syncDirty()), SETTLE_MS);
  }

  async syncDirty() {
    const paths = [...this.m_dirty].sort();
    this.m_dirty.clear();
    const trees = [];
    const folders = new Set();
    for (const p of paths) {
      if (p !== this.m_root && !p.startsWith(`${this.m_root}/`)) continue;
      if (trees.some((t) => p === t || p.startsWith(`${t}/`))) continue;
      let stats = null;
      try {
        stats = await fs.promises.stat(p);
      } catch (error) {
        // The music folder itself gone: a drive taken away; its rows wait for it.
        if (p === this.m_root) continue;
        // Gone: its rows (a file's, or a folder's and everything under it) go with it.
        const ids = this.commit(() => this.m_index.removeUnder(p));
        if (ids.length) this.noteWritten(ids, true);
        if (this.m_watcher) this.m_watcher.unwatchUnder(p);
      }
      if (stats && stats.isDirectory()) trees.push(p);
      else if (p !== this.m_root) folders.add(path.dirname(p));
    }
    for (const tree of trees) await this.syncTree(tree, true);
    for (const folder of folders) {
      if (!trees.some((t) => folder === t || folder.startsWith(`${t}/`))) await this.syncTree(folder, false);
    }
    this.announce(true);
  }

  // One walk of dir (and, when recursive, the folders under it).
  async syncTree(dir, recursive) {
    const started = Date.now();
    const run = {
      dir, recursive, visited: new Set(), realDirs: new Set(), kept: [], files: 0, toRead: 0, read: 0, removed: 0,
      truncated: false, jobs: new Set(), wake: null,
      budget: this.m_maxFiles - (this.m_index.fileCount() - this.m_index.fileCountUnder(dir)),
    };
    const progress = setInterval(() => {
      log.info(`Library: indexing "${dir}": ${run.read} of ${run.toRead} files read, ${run.files} music files found so far`);
    }, this.m_progressMs);
    progress.unref();
    try {
      await this.visit(dir, this.depthOf(dir), run);
      while (run.jobs.size) await Promise.race(run.jobs);
      this.flushWrites();
      // A walk cut short (the service stopping) met only part of the tree: nothing is removed then. Nor when
      // the whole music folder is empty: that is rather a drive not mounted than a library thrown away.
      const emptied = dir === this.m_root && run.files === 0 && run.visited.size <= 1 && this.m_index.fileCount() > 0;
      if (emptied) this.reportOnce(dir, 'the music folder is empty; its index is kept until music comes back');
      if (recursive && !run.truncated && !this.m_closed && !emptied) this.removeUnvisited(run);
    } finally {
      clearInterval(progress);
    }
    this.announce(true);
    if (dir === this.m_root && recursive) {
      log.info(`Library: ${this.m_index.playableCount} tracks in "${dir}" (${run.files} music files, ${run.read} read, `
        + `${run.removed} removed) in ${((Date.now() - started) / 1000).toFixed(2)} s`);
    } else if (run.read || run.removed) {
      log.info(`Library: "${dir}": ${run.read} files read, ${run.removed} removed`);
    }
    return run;
  }

  depthOf(dir) {
    return dir === this.m_root ? 0 : path.relative(this.m_root, dir).split(path.sep).length;
  }

  // Rows of folders that the walk did not meet (gone, or now past a loop) are dropped; those under a
  // folder that could not be read stay as they are.
  removeUnvisited(run) {
    for (const folder of this.m_index.foldersUnder(run.dir)) {
      if (run.visited.has(folder) || run.kept.some((k) => folder === k || folder.startsWith(`${k}/`))) continue;
      const ids = this.commit(() => this.m_index.removeFolder(folder));
      run.removed += ids.length;
      if (ids.length) this.noteWritten(ids, true);
    }
  }

  // Walks dir on the walker thread and syncs each folder as its listing comes in.
  async visit(dir, depth, run) {
    const listings = [];
    let done = false;
    let wake = null;
    // Messages of the walker: { listings, done }.
    const take = (message) => {
      if (message.listings) listings.push(...message.listings);
      if (message.done) done = true;
      if (wake) wake();
    };
    const options = { dir, recursive: run.recursive, depth, maxDepth: MAX_DEPTH };
    let worker = null;
    try {
      worker = new Worker(WALKER_FILE, { workerData: options });
      worker.on('message', take);
      worker.on('error', (error) => {
        log.warn(`Library: the walk of "${dir}" failed: ${error.message}`);
        run.kept.push(dir);
        take({ done: true });
      });
      worker.on('exit', () => take({ done: true }));
    } catch (error) {
      // No threads to be had: the walk runs here, in one go.
      WalkTree(dir, options, (listing) => take({ listings: [listing] }));
      take({ done: true });
    }
    try {
      for (;;) {
        if (this.m_closed) return;
        if (listings.length) await this.syncListing(listings.shift(), run);
        else if (done) return;
        else await new Promise((resolve) => { wake = resolve; });
        wake = null;
      }
    } finally {
      if (worker) worker.terminate();
    }
  }

  async syncListing(listing, run) {
    const { dir } = listing;
    if (listing.unreadable) {
      this.reportOnce(dir, `skipped, folder unreadable (${listing.unreadable})`);
      run.kept.push(dir);
      return;
    }
    if (listing.loop) {
      this.reportOnce(dir, 'skipped, a link to a folder met before (a loop)');
      return;
    }
    run.visited.add(dir);
    if (this.m_watcher) this.m_watcher.watchFolder(dir);
    for (const problem of listing.problems) this.reportOnce(problem.path, problem.text);
    await this.syncFolder(listing, run);
  }

  // Compares one folder's files with its rows and reads what is new or changed. The reads run in the
  // background (their folder is written when all are done); the walk waits only while too many are open.
  async syncFolder({ dir, files: listed, kept, cover }, run) {
    let files = listed;
    if (run.files + files.length > run.budget) {
      files = files.slice(0, Math.max(0, run.budget - run.files));
      run.truncated = true;
      this.reportOnce(this.m_root, `more than ${this.m_maxFiles} music files; the rest are not indexed`);
    }
    run.files += files.length;
    const rows = new Map(this.m_index.folderRows(dir).map((row) => [row.path, row]));
    const present = new Set(kept);
    const toRead = [];
    for (const stat of files) {
      present.add(stat.path);
      const row = rows.get(stat.path);
      if (!row || row.size !== stat.size || row.mtime !== stat.mtime) toRead.push(stat);
    }
    const removedIds = [...rows.values()].filter((row) => !present.has(row.path) && !run.truncated).map((row) => row.id);
    const coverChanged = [...rows.values()].some((row) => row.playable && !row.embeddedCover && row.cover !== cover);
    if (!toRead.length && !removedIds.length && !coverChanged) return;
    run.toRead += toRead.length;
    const job = this.readFolder(dir, toRead, removedIds, cover, run).finally(() => {
      run.jobs.delete(job);
      if (run.wake) run.wake();
    });
    run.jobs.add(job);
    while (run.toRead - run.read > MAX_FILES_IN_FLIGHT) await new Promise((resolve) => { run.wake = resolve; });
  }

  async readFolder(dir, toRead, removedIds, cover, run) {
    const records = [];
    const results = await this.m_pool.readAll(toRead.map((stat) => stat.path));
    run.read += toRead.length;
    if (run.wake) run.wake();
    if (this.m_closed) return;
    toRead.forEach((stat, i) => {
      const record = this.recordOf(stat, results[i]);
      if (record) records.push(record);
      else if (results[i].after && results[i].after.gone) {
        const row = this.m_index.folderRows(dir).find((r) => r.path === stat.path);
        if (row) removedIds.push(row.id);
      }
    });
    run.removed += removedIds.length;
    this.queueWrite({ folder: dir, records, removedIds, cover });
  }

  // Folders read are written together, a batch per transaction: the first at once (an empty index gets
  // its first album without delay), later ones when WRITE_BATCH folders are waiting or after WRITE_MS.
  queueWrite(write) {
    this.m_writes.push(write);
    if (this.m_lastChange === 0 || this.m_writes.length >= WRITE_BATCH) this.flushWrites();
    else if (!this.m_writeTimer) {
      this.m_writeTimer = setTimeout(() => {
        try {
          this.flushWrites();
        } catch (error) {
          this.failed(error);
        }
      }, WRITE_MS);
    }
  }

  flushWrites() {
    clearTimeout(this.m_writeTimer);
    this.m_writeTimer = null;
    const writes = this.m_writes;
    this.m_writes = [];
    if (!writes.length) return;
    const changed = this.commit(() => this.m_index.writeFolders(writes));
    const removed = writes.flatMap((w) => w.removedIds);
    if (changed.length || removed.length) this.noteWritten(changed.concat(removed), removed.length > 0);
  }

  // The row to write for a file that was read, or null when it is left out this time.
  recordOf(stat, result) {
    const after = result.after || {};
    if (after.gone) {
      this.reportOnce(stat.path, 'skipped, it vanished while it was read');
      return null;
    }
    if (after.size !== stat.size || after.mtime !== stat.mtime) {
      // Read again when it has settled (the watcher sees its change, or the next sync does).
      this.reportOnce(stat.path, 'skipped for now, it changed while it was read', 'info');
      if (this.m_watcher) this.noteChanged(stat.path);
      return null;
    }
    if (result.error === 'unreadable') {
      // Not remembered: it is tried again at the next sync (its rights may change without its time).
      this.reportOnce(stat.path, `skipped, unreadable (${result.reason})`);
      return null;
    }
    if (result.error) {
      this.reportOnce(stat.path, `skipped, ${result.error} (${result.reason})`);
      return { ...stat, problem: `${result.error}: ${result.reason}` };
    }
    if (result.warning) this.reportOnce(stat.path, `${result.warning}; played under its file name`);
    return { ...stat, track: result.track };
  }

  // Runs a write of the index. A full disk is logged once and the write is dropped (the index keeps what
  // it had; the next sync tries again).
  commit(write) {
    try {
      const result = write();
      if (this.m_diskFull) {
        this.m_diskFull = false;
        log.info('Library: the index is written again');
      }
      return result;
    } catch (error) {
      if (error.code !== 'SQLITE_FULL') throw error;
      if (!this.m_diskFull) {
        this.m_diskFull = true;
        log.warn(`Library: the disk of the index "${this.m_index.file}" is full; changes wait for room`);
      }
      return [];
    }
  }

  // Removals are told at once: the order must not offer a track whose row is gone.
  noteWritten(ids, removed = false) {
    this.m_pendingChange.push(...ids);
    this.announce(this.m_lastChange === 0 || removed);
  }

  // Tells listeners what changed: now, or at most every CHANGE_MS.
  announce(now) {
    if (!this.m_pendingChange.length) return;
    const due = this.m_lastChange + CHANGE_MS - Date.now();
    if (!now && due > 0) {
      if (!this.m_changeTimer) this.m_changeTimer = setTimeout(() => this.announce(true), due);
      return;
    }
    clearTimeout(this.m_changeTimer);
    this.m_changeTimer = null;
    this.m_lastChange = Date.now();
    const ids = this.m_pendingChange;
    this.m_pendingChange = [];
    this.emit('changed', { ids });
  }

  async close() {
    this.m_closed = true;
    clearTimeout(this.m_dirtyTimer);
    clearTimeout(this.m_changeTimer);
    if (this.m_watcher) this.m_watcher.stop();
    // Reads under way end unread, so a sync in progress ends soon; what was read is written.
    await this.m_pool.stop();
    await this.m_chain;
    await this.m_pool.stop();
    this.flushWrites();
  }
}

module.exports = { Library, MAX_FILES };
