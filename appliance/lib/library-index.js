'use strict';
// The music library's index on disk (SQLite through better-sqlite3): one row per music file with its size,
// modification time, tags, length, format and cover, so a restart finds the library without reading a file.
// The file carries the service's application id and a schema version; one that is damaged (found when it
// is opened and its order read, or later through rebuild()), written by something else or by a newer
// version is moved aside and a fresh index is built in its place.
const fs = require('fs');
const path = require('path');
const Database = require('better-sqlite3');
const log = require('./log');
const { SortKey } = require('./sort-key');

const APPLICATION_ID = 0x4e6f7a31; // "Noz1"
// Each entry takes the schema from the version before it (its index) to the next; user_version counts them.
const MIGRATIONS = [
  `CREATE TABLE tracks (
     id INTEGER PRIMARY KEY,
     path TEXT NOT NULL UNIQUE,
     folder TEXT NOT NULL,
     size INTEGER NOT NULL,
     mtime REAL NOT NULL,
     playable INTEGER NOT NULL,
     problem TEXT NOT NULL DEFAULT '',
     sort_key BLOB,
     key TEXT NOT NULL,
     title TEXT NOT NULL DEFAULT '',
     artist TEXT NOT NULL DEFAULT '',
     album TEXT NOT NULL DEFAULT '',
     album_artist TEXT NOT NULL DEFAULT '',
     disc INTEGER NOT NULL DEFAULT 0,
     track INTEGER NOT NULL DEFAULT 0,
     duration REAL NOT NULL DEFAULT 0,
     container TEXT NOT NULL DEFAULT '',
     codec TEXT NOT NULL DEFAULT '',
     embedded_cover INTEGER NOT NULL DEFAULT 0,
     cover TEXT NOT NULL DEFAULT '');
   CREATE INDEX tracks_order ON tracks(sort_key, duration) WHERE playable;
   CREATE INDEX tracks_folder ON tracks(folder);
   CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);`,
];
const SCHEMA_VERSION = MIGRATIONS.length;
const DAMAGED = new Set(['SQLITE_CORRUPT', 'SQLITE_NOTADB', 'SQLITE_CORRUPT_VTAB', 'SQLITE_CORRUPT_SEQUENCE',
  'SQLITE_CORRUPT_INDEX']);

class ForeignIndexError extends Error {}

function IsDamage(error) {
  return error instanceof ForeignIndexError || Boolean(error && DAMAGED.has(error.code));
}

// Row of the tracks table -> the fields a track record takes from it.
const TRACK_COLUMNS = 'id, path, key, title, artist, album, album_artist AS albumArtist, disc, track, duration, container, '
  + 'codec, embedded_cover AS embeddedCover, cover';

class LibraryIndex {
  // file: the database file; maxPages limits its size in pages (tests stand in a full disk with it).
  constructor(file, { maxPages = 0 } = {}) {
    this.m_file = file;
    this.m_maxPages = maxPages;
    fs.mkdirSync(path.dirname(file), { recursive: true });
    // The first read of the order runs here too: damage in the pages it needs shows at once.
    try {
      this.m_db = this.openChecked();
      this.prepare();
      this.m_firstOrder = this.order();
    } catch (error) {
      if (!IsDamage(error)) throw error;
      this.close();
      this.moveAside(error);
      this.m_db = this.openChecked();
      this.prepare();
    }
  }

  get file() { return this.m_file; }

  openChecked() {
    const db = new Database(this.m_file);
    try {
      db.pragma('journal_mode = WAL');
      db.pragma('synchronous = NORMAL');
      db.pragma('busy_timeout = 5000');
      if (this.m_maxPages) db.pragma(`max_page_count = ${Number(this.m_maxPages)}`);
      const id = db.pragma('application_id', { simple: true });
      const version = db.pragma('user_version', { simple: true });
      const tables = db.prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'table'").pluck().get();
      if (id !== APPLICATION_ID && (tables > 0 || version !== 0)) throw new ForeignIndexError('not an index of this service');
      if (version > SCHEMA_VERSION) throw new ForeignIndexError(`written by a newer version (schema ${version})`);
      this.migrate(db, version);
      return db;
    } catch (error) {
      db.close();
      throw error;
    }
  }

  migrate(db, from) {
    if (from === SCHEMA_VERSION) return;
    db.transaction(() => {
      for (let v = from; v < SCHEMA_VERSION; v++) db.exec(MIGRATIONS[v]);
      db.pragma(`application_id = ${APPLICATION_ID}`);
      db.pragma(`user_version = ${SCHEMA_VERSION}`);
    })();
    if (from > 0) log.info(`Library: index schema ${from} brought to ${SCHEMA_VERSION}`);
  }

  // Damage found while in use: the file is moved aside and a new, empty index takes its place.
  rebuild(error) {
    this.close();
    this.moveAside(error);
    this.m_db = this.openChecked();
    this.prepare();
    this.m_firstOrder = null;
  }

  // Keeps the unusable file (and its journal) beside the new one for a person to look at.
  moveAside(error) {
    const aside = `${this.m_file}.unusable-${new Date().toISOString().replace(/[:.]/g, '-')}`;
    log.warn(`Library: the index "${this.m_file}" is ${error.message}; moved to "${aside}", building a new one`);
    for (const suffix of ['', '-wal', '-shm']) {
      try {
        fs.renameSync(`${this.m_file}${suffix}`, `${aside}${suffix}`);
      } catch (e) {
        if (e.code !== 'ENOENT') throw e;
      }
    }
  }

  prepare() {
    const db = this.m_db;
    this.m_folderRows = db.prepare(`SELECT id, path, size, mtime, playable, embedded_cover AS embeddedCover, cover
      FROM tracks WHERE folder = ?`);
    this.m_removeFolder = db.prepare('DELETE FROM tracks WHERE folder = ? RETURNING id').pluck();
    this.m_fileCount = db.prepare('SELECT count(*) FROM tracks').pluck();
    this.m_fileCountUnder = db.prepare(`SELECT count(*) FROM tracks WHERE folder = @dir
      OR (folder >= @prefix AND folder < @end)`).pluck();
    this.m_upsert = db.prepare(`INSERT INTO tracks (path, folder, size, mtime, playable, problem, sort_key, key, title,
        artist, album, album_artist, disc, track, duration, container, codec, embedded_cover, cover)
      VALUES (@path, @folder, @size, @mtime, @playable, @problem, @sortKey, @key, @title, @artist, @album, @albumArtist,
        @disc, @track, @duration, @container, @codec, @embeddedCover, @cover)
      ON CONFLICT(path) DO UPDATE SET size = excluded.size, mtime = excluded.mtime, playable = excluded.playable,
        problem = excluded.problem, sort_key = excluded.sort_key, key = excluded.key, title = excluded.title,
        artist = excluded.artist, album = excluded.album, album_artist = excluded.album_artist, disc = excluded.disc,
        track = excluded.track, duration = excluded.duration, container = excluded.container, codec = excluded.codec,
        embedded_cover = excluded.embedded_cover, cover = excluded.cover
      RETURNING id`).pluck();
    this.m_delete = db.prepare('DELETE FROM tracks WHERE id = ?');
    this.m_setCover = db.prepare(`UPDATE tracks SET cover = ? WHERE folder = ? AND playable AND embedded_cover = 0 AND cover <> ?
      RETURNING id`).pluck();
    // One row of two JSON arrays: made and parsed in a fraction of the time of one row per track.
    this.m_order = db.prepare(`SELECT json_group_array(id), json_group_array(duration)
      FROM (SELECT id, duration FROM tracks WHERE playable ORDER BY sort_key)`).raw();
    this.m_count = db.prepare('SELECT count(*) FROM tracks WHERE playable').pluck();
    this.m_foldersUnder = db.prepare(`SELECT DISTINCT folder FROM tracks WHERE folder = @dir
      OR (folder >= @prefix AND folder < @end)`).pluck();
    this.m_deleteUnder = db.prepare(`DELETE FROM tracks WHERE path = @dir OR folder = @dir
      OR (folder >= @prefix AND folder < @end) RETURNING id`).pluck();
    this.m_setting = db.prepare('SELECT value FROM settings WHERE name = ?').pluck();
    this.m_setSetting = db.prepare('INSERT INTO settings (name, value) VALUES (?, ?) ON CONFLICT(name) DO UPDATE SET value = excluded.value');
  }

  setting(name) {
    return this.m_setting.get(name);
  }

  setSetting(name, value) {
    this.m_setSetting.run(name, String(value));
  }

  // The rows of one folder's files: [{ id, path, size, mtime, playable, embeddedCover, cover }].
  folderRows(folder) {
    return this.m_folderRows.all(folder);
  }

  // Writes what one look at a folder found, in one transaction: files read ({ path, size, mtime, track } for
  // one that plays, { path, size, mtime, problem } for one that does not), rows of vanished files, and the
  // folder's cover file ('' for none). Returns the ids of rows that were added or changed.
  writeFolder(folder, { records = [], removedIds = [], cover = '' }) {
    return this.writeFolders([{ folder, records, removedIds, cover }]);
  }

  // Several folders' writes ([{ folder, records, removedIds, cover }]) in one transaction.
  writeFolders(writes) {
    this.m_firstOrder = null;
    const changed = [];
    this.m_db.transaction(() => {
      for (const { folder, records = [], removedIds = [], cover = '' } of writes) {
        for (const id of removedIds) this.m_delete.run(id);
        for (const record of records) changed.push(this.m_upsert.get(Row(folder, record, cover)));
        changed.push(...this.m_setCover.all(cover, folder, cover));
      }
    })();
    return changed;
  }

  // Removes every row at or under dir; returns their ids.
  removeUnder(dir) {
    this.m_firstOrder = null;
    return this.m_deleteUnder.all(Under(dir));
  }

  // Removes the rows of one folder's own files; returns their ids.
  removeFolder(folder) {
    this.m_firstOrder = null;
    return this.m_removeFolder.all(folder);
  }

  removeAll() {
    this.m_firstOrder = null;
    this.m_db.exec('DELETE FROM tracks');
  }

  // Rows of files, playable or not, in all and at or under dir.
  fileCount() {
    return this.m_fileCount.get();
  }

  fileCountUnder(dir) {
    return this.m_fileCountUnder.get(Under(dir));
  }

  // The folders at or under dir that hold rows.
  foldersUnder(dir) {
    return this.m_foldersUnder.all(Under(dir));
  }

  // The playable tracks in album order, as row ids with their lengths beside them.
  order() {
    if (this.m_firstOrder) {
      const first = this.m_firstOrder;
      this.m_firstOrder = null;
      return first;
    }
    const [ids, durations] = this.m_order.get();
    return { ids: Int32Array.from(JSON.parse(ids)), durations: Float64Array.from(JSON.parse(durations)) };
  }

  get playableCount() {
    return this.m_count.get();
  }

  // Rows for the given ids, as plain objects (in no particular order).
  tracks(ids) {
    if (!ids.length) return [];
    const rows = [];
    // SQLite's limit on bound parameters is far above this; the step keeps statements small.
    for (let i = 0; i < ids.length; i += 500) {
      const part = Array.from(ids.slice(i, i + 500));
      rows.push(...this.m_db.prepare(`SELECT ${TRACK_COLUMNS} FROM tracks WHERE id IN (${part.map(() => '?').join(',')})`)
        .all(...part));
    }
    return rows;
  }

  close() {
    if (this.m_db && this.m_db.open) this.m_db.close();
  }
}

// The range of folder names under dir: "dir/" up to "dir0" ("0" follows "/").
function Under(dir) {
  return { dir, prefix: `${dir}/`, end: `${dir}0` };
}

function Row(folder, record, cover) {
  const track = record.track || {};
  const playable = record.track ? 1 : 0;
  return {
    path: record.path, folder, size: record.size, mtime: record.mtime, playable, problem: record.problem || '',
    sortKey: playable ? SortKey(track) : null, key: track.key || '', title: track.title || '', artist: track.artist || '',
    album: track.album || '', albumArtist: track.albumArtist || '', disc: track.disc || 0, track: track.track || 0,
    duration: track.duration || 0, container: track.container || '', codec: track.codec || '',
    embeddedCover: track.embeddedCover ? 1 : 0, cover: playable && !track.embeddedCover ? cover : '',
  };
}

module.exports = { LibraryIndex, IsDamage, SCHEMA_VERSION, APPLICATION_ID };
