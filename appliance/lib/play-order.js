'use strict';
// The order in which the zone plays its tracks: the album order, or with shuffle on a random order of
// the tracks not yet played in this pass, so every track still plays once. Loop "loop" starts the pass
// again at its end, "loop_one" repeats the current track, radio goes on with random tracks after the end.

const { ArrayTrackList } = require('./array-track-list');

const LOOP_MODES = ['disabled', 'loop', 'loop_one'];

function Shuffled(list, random) {
  const copy = list.slice();
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

// A small seeded generator (mulberry32), so a shuffle can be repeated.
function SeededRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A list of tracks as the order keeps them: an array, or a list with the TrackList interface
// (length, at, idAt, idOf, indexOf, durationAt, removeAt, toArray) such as IndexedTrackList.
function ToList(tracks) {
  return Array.isArray(tracks) ? new ArrayTrackList(tracks) : tracks;
}

class PlayOrder {
  // tracks: the album-ordered list (an array or a track list); random: a function like Math.random (tests
  // pass their own).
  constructor(tracks = [], random = Math.random) {
    this.m_random = random;
    this.m_shuffle = false;
    this.m_loop = 'disabled';
    this.m_radio = false;
    this.m_radioPick = null;
    this.setTracks(tracks);
  }

  setTracks(tracks) {
    this.m_list = ToList(tracks);
    this.m_dropped = new Set();
    this.rewind();
  }

  // Every track in album order. It makes a record of each: for tests and small lists.
  get tracks() { return this.m_list.toArray(); }
  get shuffle() { return this.m_shuffle; }
  get loop() { return this.m_loop; }
  get radio() { return this.m_radio; }
  get position() { return this.m_position; }
  get isEmpty() { return this.m_list.length === 0; }

  trackAt(position) {
    return this.m_list.at(this.m_order[position]) || null;
  }

  current() {
    return this.isEmpty ? null : this.trackAt(this.m_position);
  }

  // The tracks still to come in this pass, after the current one, in order.
  upcoming() {
    return this.m_order.slice(this.m_position + 1).map((i) => this.m_list.at(i));
  }

  // How many tracks are still to come in this pass and how long they take, without making their records.
  upcomingSummary() {
    let seconds = 0;
    for (let p = this.m_position + 1; p < this.m_order.length; p++) seconds += this.m_list.durationAt(this.m_order[p]);
    return { count: Math.max(0, this.m_order.length - this.m_position - 1), seconds };
  }

  // What plays when the current track ends by itself: null when nothing follows.
  peekNext() {
    if (this.isEmpty) return null;
    if (this.m_loop === 'loop_one') return this.current();
    return this.peekSkip();
  }

  // What a "next" command moves to: the following track even when the current one repeats.
  peekSkip() {
    if (this.isEmpty) return null;
    if (this.m_position + 1 < this.m_order.length) return this.trackAt(this.m_position + 1);
    if (this.m_loop !== 'disabled') return this.trackAt(0);
    if (!this.m_radio) return null;
    // One pick per end of pass, so what was queued is what then plays.
    if (this.m_radioPick === null) this.m_radioPick = this.m_list.at(Math.floor(this.m_random() * this.m_list.length));
    return this.m_radioPick;
  }

  // Moves on after the current track ended by itself; returns the new current track or null at the end.
  advance() {
    if (this.m_loop === 'loop_one') return this.current();
    return this.skip();
  }

  // Moves to the following track (the "next" command); null at the end of the pass.
  skip() {
    const next = this.peekSkip();
    if (!next) return null;
    if (this.m_position + 1 < this.m_order.length) {
      this.m_position += 1;
    } else if (this.m_loop !== 'disabled') {
      // A new pass; shuffled passes get a fresh order.
      if (this.m_shuffle) this.m_order = Shuffled(this.m_order, this.m_random);
      this.m_position = 0;
      return this.current();
    } else {
      // Radio: the random pick becomes the single track of a new pass.
      this.m_order = [this.m_list.indexOf(next)];
      this.m_position = 0;
      this.m_radioPick = null;
    }
    return next;
  }

  // Back to the first track of the album order (or a new shuffled pass), after the end was reached.
  rewind() {
    this.m_order = Array.from({ length: this.m_list.length }, (_, i) => i);
    if (this.m_shuffle) this.m_order = Shuffled(this.m_order, this.m_random);
    this.m_position = 0;
  }

  // Drops a track that turned out not to play; the current position stays on the track after it.
  removeTrack(track) {
    const index = this.m_list.indexOf(track);
    if (index < 0) return;
    const at = this.m_order.indexOf(index);
    this.m_dropped.add(this.m_list.idAt(index));
    this.m_list.removeAt(index);
    this.m_order = this.m_order.filter((i) => i !== index).map((i) => (i > index ? i - 1 : i));
    if (at >= 0 && at < this.m_position) this.m_position -= 1;
    if (this.m_position >= this.m_order.length) this.m_position = Math.max(0, this.m_order.length - 1);
    if (this.m_radioPick === track) this.m_radioPick = null;
  }

  // Takes a new list of the same kind (the library changed) and keeps the pass going: the current track
  // stays current (or, when it is gone, the one after it), what played stays played and what is to come
  // keeps its order. New tracks join what is to come: in album order where they sort after the current
  // track (before it, they count as played), or shuffled in behind the next track.
  // Tracks dropped because they did not play stay out.
  updateTracks(tracks) {
    const list = ToList(tracks);
    for (let i = list.length - 1; i >= 0 && this.m_dropped.size; i--) if (this.m_dropped.has(list.idAt(i))) list.removeAt(i);
    if (this.isEmpty) {
      const dropped = this.m_dropped;
      this.setTracks(list);
      this.m_dropped = dropped;
      return undefined;
    }
    const newIndex = new Map();
    for (let i = 0; i < list.length; i++) newIndex.set(list.idAt(i), i);
    const map = (positions) => positions.map((i) => newIndex.get(this.m_list.idAt(i))).filter((i) => i !== undefined);
    const currentId = this.m_list.idAt(this.m_order[this.m_position]);
    const keptCurrent = newIndex.has(currentId);
    const done = map(this.m_order.slice(0, this.m_position + 1));
    let rest = map(this.m_order.slice(this.m_position + 1));
    // Tracks the old list had but this pass left out (a radio pass) stay out.
    const old = new Set();
    for (let i = 0; i < this.m_list.length; i++) old.add(this.m_list.idAt(i));
    const fresh = [];
    for (let i = 0; i < list.length; i++) if (!old.has(list.idAt(i))) fresh.push(i);
    if (this.m_shuffle) {
      rest = rest.slice(0, 1).concat(Shuffled(rest.slice(1).concat(fresh), this.m_random));
    } else {
      const mark = keptCurrent ? newIndex.get(currentId) : (rest.length ? rest[0] : list.length);
      done.unshift(...fresh.filter((i) => i < mark));
      rest = rest.concat(fresh.filter((i) => i >= mark)).sort((a, b) => a - b);
    }
    const pick = this.m_radioPick ? newIndex.get(this.m_list.idOf(this.m_radioPick)) : undefined;
    this.m_list = list;
    this.m_order = done.concat(rest);
    this.m_position = Math.min(Math.max(0, keptCurrent ? done.length - 1 : done.length), Math.max(0, this.m_order.length - 1));
    this.m_radioPick = pick === undefined ? null : list.at(pick);
    return undefined;
  }

  // Moves back one track; at the first track it stays there.
  back() {
    if (this.m_position > 0) this.m_position -= 1;
    return this.current();
  }

  // Shuffling reorders only what has not played yet in this pass; switching it off puts the rest back in
  // album order.
  setShuffle(on) {
    on = Boolean(on);
    if (on === this.m_shuffle) return false;
    this.m_shuffle = on;
    const done = this.m_order.slice(0, this.m_position + 1);
    const rest = this.m_order.slice(this.m_position + 1);
    this.m_order = done.concat(on ? Shuffled(rest, this.m_random) : rest.sort((a, b) => a - b));
    return true;
  }

  setLoop(mode) {
    if (!LOOP_MODES.includes(mode) || mode === this.m_loop) return false;
    this.m_loop = mode;
    return true;
  }

  setRadio(on) {
    on = Boolean(on);
    if (on === this.m_radio) return false;
    this.m_radio = on;
    this.m_radioPick = null;
    return true;
  }
}

module.exports = { PlayOrder, LOOP_MODES, SeededRandom };
