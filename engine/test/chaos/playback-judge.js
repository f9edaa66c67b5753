'use strict';
// The friendly pass's account of each item (only healthy items, a media server that never fails): no
// item may reach "error", and the current item must advance its position unless a call paused,
// stopped or removed it, or a seek may have ended it. It reads the driver's calls and the engine's
// state records in the order the driver sent them; times are ms on the watchdog's clock.

// Per item, the last records and calls kept for a failure report.
const HISTORY_LENGTH = 40;
// A call's effect may show after the next item became current (the engine applies some on its own
// threads): a call this recent still counts for the item that follows.
const LATE_MS = 2000;
// Two records show playback when the position moved forward no faster than the fastest rate
// allows, with some slack for when records arrive: a jump further ahead is a seek.
const MAX_RATE = 2;
const SLACK_S = 0.5;
// Calls after which the current item may end or stand still without fault.
const EXCUSING_CALLS = new Set(['pause', 'playPause', 'stop', 'seekTime', 'seekRelative']);

class PlaybackJudge {
  // stallMs: how long the current item may go without advancing while no call holds it.
  constructor({ stallMs }) {
    this.stallMs = stallMs;
    this.pausedByCall = false;
    this.item = null;
    this.recentCalls = [];
    this.histories = new Map();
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

  // A call was announced: { name, id, args, subject }.
  onCall({ name, id, args, subject }, at) {
    if (subject) this.remember(subject.identifier, at, `${name}(${args}) #${id}`);
    if (name === 'pause' || (name === 'enqueue' && subject.paused)) this.pausedByCall = true;
    if (name === 'resume' || name === 'stop') this.unpause(at);
    if (name === 'resume' && this.item) this.remember(this.item.identifier, at, `resume #${id}`);
    if (!EXCUSING_CALLS.has(name) && name !== 'remove') return;
    const call = { name, id, subject, at };
    this.recentCalls.push(call);
    while (at - this.recentCalls[0].at > LATE_MS) this.recentCalls.shift();
    if (this.item && this.excuses(call, this.item.identifier)) this.excuse(this.item, `${name} #${id}`, at);
  }

  excuses(call, identifier) {
    return call.name !== 'remove' || call.subject.identifier === identifier;
  }

  // The synchronous part of a call returned; playPause answers whether it resumed.
  onReturned({ name, result }, at) {
    if (name !== 'playPause') return;
    if (result) this.unpause(at);
    else this.pausedByCall = true;
  }

  unpause(at) {
    this.pausedByCall = false;
    if (this.item) this.item.clockAt = at;
  }

  excuse(item, why, at) {
    if (!item.excuse) item.excuse = why;
    this.remember(item.identifier, at, `${why} (excuses a stand-still)`);
  }

  // A state record: { state, identifier, time }. Answers a failure { reason, identifier } or null.
  onRecord({ state, identifier, time }, at) {
    this.remember(identifier, at, `record ${state} at ${time}`);
    let failure = null;
    const current = state !== 'stopped' && identifier ? identifier : null;
    if (this.item && this.item.identifier !== current) failure = this.finish(this.item, at);
    if (current && (!this.item || this.item.identifier !== current)) this.begin(current, time, at);
    else if (current) this.follow(this.item, time, at);
    if (state === 'error') failure = { reason: `"${identifier}", a healthy item, reached "error"`, identifier };
    return failure;
  }

  begin(identifier, time, at) {
    this.item = { identifier, since: at, clockAt: at, lastTime: time, lastAt: at, advanced: false, excuse: null };
    if (this.pausedByCall) this.excuse(this.item, 'a call paused the player', at);
    for (const call of this.recentCalls) {
      if (at - call.at <= LATE_MS && this.excuses(call, identifier)) this.excuse(this.item, `${call.name} #${call.id} just before`, at);
    }
  }

  follow(item, time, at) {
    const moved = time - item.lastTime;
    if (moved > 0 && moved <= ((at - item.lastAt) / 1000) * MAX_RATE + SLACK_S) {
      item.advanced = true;
      item.clockAt = at;
    }
    item.lastTime = time;
    item.lastAt = at;
  }

  // The item is no longer current: it must have advanced, unless something excuses it.
  finish(item, at) {
    this.item = null;
    if (item.advanced || item.excuse) return null;
    return {
      reason: `"${item.identifier}" was current for ${((at - item.since) / 1000).toFixed(1)} s and ended without`
        + ' advancing its position, and no call paused, stopped, removed or seeked it',
      identifier: item.identifier,
    };
  }

  // Called on the watchdog's ticks: a current item that stands still for too long while no call holds it.
  check(at) {
    const item = this.item;
    if (!item || this.pausedByCall || at - item.clockAt <= this.stallMs) return null;
    return {
      reason: `"${item.identifier}" has been current for ${((at - item.since) / 1000).toFixed(1)} s without advancing`
        + ` its position for ${((at - item.clockAt) / 1000).toFixed(1)} s, and no call holds it`,
      identifier: item.identifier,
    };
  }
}

module.exports = { PlaybackJudge };
