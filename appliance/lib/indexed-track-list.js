'use strict';
// The tracks of a play order as they stand in the library index: row ids in album order with their lengths
// beside them (a few bytes a track), the track records themselves fetched a page at a time through a
// TrackCache. Tracks are known by their row id.
const PAGE = 128;

class IndexedTrackList {
  // cache: a TrackCache; order: { ids: Int32Array, durations: Float64Array } from LibraryIndex.order().
  constructor(cache, { ids, durations }) {
    this.m_cache = cache;
    this.m_ids = ids;
    this.m_durations = durations;
  }

  get length() { return this.m_ids.length; }

  at(i) {
    if (i < 0 || i >= this.m_ids.length) return undefined;
    const start = i - (i % PAGE);
    return this.m_cache.get(this.m_ids[i], this.m_ids.subarray(start, start + PAGE));
  }

  idAt(i) { return this.m_ids[i]; }
  idOf(track) { return track.id; }
  indexOf(track) { return track && Number.isInteger(track.id) ? this.m_ids.indexOf(track.id) : -1; }
  durationAt(i) { return this.m_durations[i]; }

  removeAt(i) {
    const ids = new Int32Array(this.m_ids.length - 1);
    const durations = new Float64Array(ids.length);
    ids.set(this.m_ids.subarray(0, i));
    ids.set(this.m_ids.subarray(i + 1), i);
    durations.set(this.m_durations.subarray(0, i));
    durations.set(this.m_durations.subarray(i + 1), i);
    this.m_ids = ids;
    this.m_durations = durations;
  }

  // Every track as a record: for tests and small libraries only.
  toArray() {
    return Array.from({ length: this.length }, (_, i) => this.at(i));
  }
}

module.exports = { IndexedTrackList };
