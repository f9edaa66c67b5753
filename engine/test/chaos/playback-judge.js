'use strict';
// The friendly pass's account of each item (only healthy items, a media server that never fails): no
// item may reach "error", and the current item must advance its position unless a call paused,
// stopped or removed it, or sought it to its end. It reads the driver's calls and the engine's state
// records in the order the driver sent them; times are ms on the watchdog's clock. Whether calls left
// the player paused follows the engine's rules (pause and resume act only on a current item, stop
// clears the pause). A stand-still is the time the current item has not advanced while the player
// was not paused; it starts again when the output route came back, and for an item transcoded in
// real time with each seek (the transcode starts again and must buffer first).

// Per item, the last records and calls kept for a failure report.
const HISTORY_LENGTH = 40;
// A call's effect may show after the next item became current (the engine applies some on its own
// threads): a call this recent still counts for the item that follows.
const LATE_MS = 2000;
// Two records show playback when the position moved forward no faster than the fastest rate
// allows, with some slack for when records arrive: a jump further ahead is a seek.
const MAX_RATE = 2;
const SLACK_S = 0.5;
// A seek this close to the end may end the item before a record shows it playing.
const END_MARGIN_S = 2;

class PlaybackJudge {
  // stallMs: how long the current item may go without advancing while no call holds the player paused.
  constructor({ stallMs }) {
    this.stallMs = stallMs;
    this.pausedByCall = false;
    this.item = null;
    this.recentCalls = [];
    this.histories = new Map();
    this.realtime = new Set();
    this.counts = { advanced: 0, excused: 0 };
  }

  // Adds the time since the last count to the current item's stand-still, unless the player is paused.
  count(at) {
    const item = this.item;
    if (!item) return;
    if (!this.pausedByCall) item.stillMs += at - item.countedAt;
    item.countedAt = at;
  }

  restartStandStill(at) {
    this.count(at);
    if (this.item) this.item.stillMs = 0;
  }

  // The output route went away or came back (jackd killed or restarted).
  onRouteEvent(at) {
    this.restartStandStill(at);
  }

  remember(identifier, at, text) {
    if (!identifier) return;
    const lines = this.histories.get(identifier) || [];
    lines.push(`  ${(at / 1000).toFixed(2)} s: ${text}`);
    if (lines.length > HISTORY_LENGTH) lines.shift();
    this.histories.set(identifier, lines);
  }

  history(identifier) {
    return this.histories.get(identifier) || [];
  }

  // A call was announced: { name, id, args, subject } (subject: the item, or a seek's target).
  onCall({ name, id, args, subject = {} }, at) {
    this.remember(subject.identifier, at, `${name}(${args}) #${id}`);
    if (name === 'enqueue' && subject.realtime) this.realtime.add(subject.identifier);
    this.count(at);
    if (name === 'pause' || (name === 'enqueue' && subject.paused)) this.pausedByCall = true;
    if ((name === 'resume' && this.item) || name === 'stop') this.pausedByCall = false;
    const seek = name === 'seekTime' || name === 'seekRelative';
    if (seek && this.item && this.realtime.has(this.item.identifier)) this.restartStandStill(at);
    const call = { name, id, args, subject, at };
    if (this.item && ['pause', 'resume', 'playPause', 'stop', 'seekTime', 'seekRelative'].includes(name)) {
      this.remember(this.item.identifier, at, `${name}(${args}) #${id}`);
    }
    if (this.item && this.excuses(call, this.item)) this.excuse(this.item, `${name} #${id}`, at);
    this.recentCalls.push(call);
    while (at - this.recentCalls[0].at > LATE_MS) this.recentCalls.shift();
  }

  // Whether a call may leave the item standing still or end it before it advanced.
  excuses({ name, subject }, item) {
    if (name === 'pause' || name === 'playPause' || name === 'stop') return true;
    if (name === 'remove') return subject.identifier === item.identifier;
    if (name !== 'seekTime' && name !== 'seekRelative') return false;
    const target = name === 'seekTime' ? subject.seekMs / 1000 : item.lastTime + subject.seekByMs / 1000;
    return !(item.duration > 0) || target >= item.duration - END_MARGIN_S;
  }

  // The synchronous part of a call returned; playPause answers whether it resumed.
  onReturned({ name, result }, at) {
    if (name !== 'playPause') return;
    this.count(at);
    if (result) this.pausedByCall = false;
    else if (this.item) this.pausedByCall = true;
  }

  excuse(item, why, at) {
    if (item.excuse) return;
    item.excuse = why;
    this.remember(item.identifier, at, `(${why}: excuses a stand-still)`);
  }

  // A state record: { state, identifier, time, duration }. Answers a failure { reason, identifier } or null.
  onRecord({ state, identifier, time, duration }, at) {
    this.remember(identifier, at, `record ${state} at ${time} of ${duration}`);
    let failure = null;
    const current = state !== 'stopped' && identifier ? identifier : null;
    if (this.item && this.item.identifier !== current) failure = this.finish(this.item, at);
    if (current && !this.item) this.begin(current, time, duration, at);
    else if (current) this.follow(this.item, time, duration, at);
    if (state === 'error') failure = { reason: `"${identifier}", a healthy item, reached "error"`, identifier };
    return failure;
  }

  begin(identifier, time, duration, at) {
    const item = { identifier, since: at, countedAt: at, stillMs: 0, lastTime: time, lastAt: at, duration, advanced: false, excuse: null };
    this.item = item;
    if (this.pausedByCall) this.excuse(item, 'a call paused the player', at);
    for (const call of this.recentCalls) {
      const late = call.name !== 'pause' && call.name !== 'playPause';
      if (late && at - call.at <= LATE_MS && this.excuses(call, item)) this.excuse(item, `${call.name} #${call.id} just before`, at);
    }
  }

  follow(item, time, duration, at) {
    const moved = time - item.lastTime;
    if (moved > 0 && moved <= ((at - item.lastAt) / 1000) * MAX_RATE + SLACK_S) {
      item.advanced = true;
      this.restartStandStill(at);
    }
    Object.assign(item, { lastTime: time, lastAt: at, duration });
  }

  // The item is no longer current: it must have advanced, unless something excuses it.
  finish(item, at) {
    this.item = null;
    if (item.advanced) this.counts.advanced++;
    else if (item.excuse) this.counts.excused++;
    if (item.advanced || item.excuse) return null;
    return {
      reason: `"${item.identifier}" was current for ${((at - item.since) / 1000).toFixed(1)} s and ended without`
        + ' advancing its position, and no call paused, stopped or removed it or sought it to its end',
      identifier: item.identifier,
    };
  }

  summary() {
    return `${this.counts.advanced} items advanced while current, ${this.counts.excused} did not with an excuse`;
  }

  // Called on the watchdog's ticks: a current item that stands still for too long.
  check(at) {
    this.count(at);
    const item = this.item;
    if (!item || item.stillMs <= this.stallMs) return null;
    return {
      reason: `"${item.identifier}" has been current for ${((at - item.since) / 1000).toFixed(1)} s and has not advanced`
        + ` its position for ${(item.stillMs / 1000).toFixed(1)} s while no call had paused the player`,
      identifier: item.identifier,
    };
  }
}

module.exports = { PlaybackJudge };
