'use strict';
// Track records made from the library index's rows. The latest few pages are kept, and a record that
// something still holds (the player's queued tracks) is handed out again as the same object, so that
// "is this the track queued next" stays a plain comparison however often pages come and go.
const { ReadEmbeddedCover } = require('./track-reader');

const KEPT_PAGES = 8;

function TrackOf(row) {
  const track = {
    id: row.id, key: row.key, path: row.path, container: row.container, codec: row.codec, title: row.title,
    artist: row.artist, album: row.album, albumArtist: row.albumArtist, disc: row.disc, track: row.track,
    duration: row.duration,
  };
  if (row.embeddedCover) track.cover = { id: `embedded:${row.path}`, load: () => ReadEmbeddedCover(row.path) };
  else if (row.cover) track.cover = { id: `file:${row.cover}`, file: row.cover };
  return track;
}

class TrackCache {
  constructor(index, { keptPages = KEPT_PAGES } = {}) {
    this.m_index = index;
    this.m_keptPages = keptPages;
    this.m_live = new Map(); // id -> WeakRef of its record
    this.m_pages = []; // the latest pages' records, newest last
    this.m_gone = new FinalizationRegistry((id) => {
      const ref = this.m_live.get(id);
      if (ref && ref.deref() === undefined) this.m_live.delete(id);
    });
  }

  live(id) {
    const ref = this.m_live.get(id);
    return ref ? ref.deref() : undefined;
  }

  // The record of row id; pageIds (ids around it, in order) are loaded with it when missing.
  get(id, pageIds) {
    const known = this.live(id);
    if (known) return known;
    const missing = Array.from(pageIds).filter((i) => !this.live(i));
    if (!missing.includes(id)) missing.push(id);
    const page = [];
    for (const row of this.m_index.tracks(missing)) {
      const track = TrackOf(row);
      this.m_live.set(row.id, new WeakRef(track));
      this.m_gone.register(track, row.id);
      page.push(track);
    }
    this.m_pages.push(page);
    if (this.m_pages.length > this.m_keptPages) this.m_pages.shift();
    return this.live(id);
  }

  // A new index: every record is made afresh.
  clear() {
    this.m_live.clear();
    this.m_pages = [];
  }

  // Rows that changed: their next record is made afresh.
  forget(ids) {
    const set = new Set(ids);
    for (const id of set) this.m_live.delete(id);
    this.m_pages = this.m_pages.map((page) => page.filter((track) => !set.has(track.id)));
  }
}

module.exports = { TrackCache, TrackOf };
