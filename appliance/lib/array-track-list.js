'use strict';
// The tracks of a play order held in memory as an array (a server's play queue, tests). Tracks are
// their own identity.
class ArrayTrackList {
  constructor(tracks) {
    this.m_tracks = tracks.slice();
  }

  get length() { return this.m_tracks.length; }
  at(i) { return this.m_tracks[i]; }
  idAt(i) { return this.m_tracks[i]; }
  idOf(track) { return track; }
  indexOf(track) { return this.m_tracks.indexOf(track); }
  durationAt(i) { return this.m_tracks[i].duration || 0; }
  removeAt(i) { this.m_tracks.splice(i, 1); }
  toArray() { return this.m_tracks; }
}

module.exports = { ArrayTrackList };
