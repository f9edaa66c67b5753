'use strict';
// Tells the library which paths of the music folder changed: one inotify watch per folder through
// fs.watch, set up by the library's own walk. A watcher package would walk the tree a second time and
// keep every path in memory, which the index already holds. Where no events can come (network and FUSE
// file systems report no changes made elsewhere) or a folder cannot be watched (the system's watch limit),
// the whole folder is synced every pollMs instead.
const fs = require('fs');
const path = require('path');
const log = require('./log');

const POLL_MS = 60000;
// statfs types whose changes by other machines give no inotify events: NFS, SMB/CIFS, FUSE, 9p, AFS, Ceph.
const NO_EVENT_FS = new Set([0x6969, 0x517b, 0xff534d42, 0xfe534d42, 0x65735546, 0x01021997, 0x5346414f,
  0x00c36400]);

class LibraryWatcher {
  // onChange(path) for each change seen; onPoll() each period while polling.
  constructor(root, { onChange, onPoll, pollMs = POLL_MS, poll = false }) {
    this.m_root = root;
    this.m_onChange = onChange;
    this.m_onPoll = onPoll;
    this.m_pollMs = pollMs;
    this.m_forcePoll = poll;
    this.m_watchers = new Map(); // folder -> FSWatcher
    this.m_pollTimer = null;
    this.m_stopped = false;
  }

  get polling() { return this.m_pollTimer !== null; }
  get watchedFolders() { return this.m_watchers.size; }

  start() {
    if (this.m_forcePoll) return this.startPolling('asked for');
    let type = 0;
    try {
      type = fs.statfsSync(this.m_root).type;
    } catch (error) {
      // The folder may come later; its walk then starts watching it.
    }
    if (NO_EVENT_FS.has(type)) this.startPolling(`its file system (0x${type.toString(16)}) reports no changes`);
    return undefined;
  }

  startPolling(why) {
    if (this.m_pollTimer || this.m_stopped) return;
    log.info(`Library: checking "${this.m_root}" for changes every ${this.m_pollMs / 1000} s (${why})`);
    for (const watcher of this.m_watchers.values()) watcher.close();
    this.m_watchers.clear();
    this.m_pollTimer = setInterval(() => this.m_onPoll(), this.m_pollMs);
    this.m_pollTimer.unref();
  }

  watchFolder(dir) {
    if (this.m_pollTimer || this.m_stopped || this.m_watchers.has(dir)) return;
    let watcher;
    try {
      watcher = fs.watch(dir, { persistent: false }, (type, name) => {
        this.m_onChange(name ? path.join(dir, name.toString()) : dir);
      });
    } catch (error) {
      this.startPolling(`"${dir}" cannot be watched: ${error.code || error.message}`);
      return;
    }
    // A folder that goes away ends its watch; its parent's watch reports it.
    watcher.on('error', () => this.unwatch(dir));
    this.m_watchers.set(dir, watcher);
  }

  unwatch(dir) {
    const watcher = this.m_watchers.get(dir);
    if (!watcher) return;
    watcher.close();
    this.m_watchers.delete(dir);
  }

  unwatchUnder(dir) {
    for (const folder of [...this.m_watchers.keys()]) {
      if (folder === dir || folder.startsWith(`${dir}/`)) this.unwatch(folder);
    }
  }

  stop() {
    this.m_stopped = true;
    clearInterval(this.m_pollTimer);
    this.m_pollTimer = null;
    for (const watcher of this.m_watchers.values()) watcher.close();
    this.m_watchers.clear();
  }
}

module.exports = { LibraryWatcher };
