'use strict';
// The friendly pass's account of each item (only healthy items, a media server that never fails): no
// item may reach "error", and the current item must advance its position unless a call paused,
// stopped or removed it, or sought it to its end. It reads the driver's calls and the engine's state
// records in the order the driver sent them; times are ms on the watchdog's clock. Whether calls left
// the player paused follows the engine's rules (pause and resume act only on a current item, stop
// clears the pause). A stand-still is the time the current item has not advanced while the player
// was not paused; it starts again when the output route came back, and for an item transcoded in
// real time with each seek (the transcode starts again and must buffer first). An item advanced when
// two of its records show it moving forward, not by a seek, or when the engine logs that it gave its
// last byte (on an output that is not paced, an item may play to its end between two records).

// Per item, the last records and calls kept for a failure report.
const HISTORY_LENGTH = 40;
// A call's effect may show after the next item became current (the engine applies some on its own
// threads): a call this recent still counts for the item that follows.
const LATE_MS = 2000;
// On a paced output, two records show playback when the position moved forward no faster than the
// fastest rate allows, with some slack for when records arrive: a jump further ahead is a seek. On
// an unpaced one, when no seek came since shortly before the first of them.
const MAX_RATE = 2;
const SLACK_S = 0.5;
const SEEK_SETTLE_MS = 500;
// The log line that may tell of an item's end after the record of the next item has come.
const LOG_GRACE_MS = 1000;
const LAST_BYTE = /^BASS: Stream (.+) gave last byte at /;
// A seek this close to the end may end the item before a record shows it playing.
const END_MARGIN_S = 2;

class PlaybackJudge {
  // stallMs: how long the current item may go without advancing while no call holds the player paused.
  // paced: the output plays in real time (not ALSA's null PCM, which takes samples as fast as they come).
  constructor({ stallMs, paced = true }) {
    this.stallMs = stallMs;
    this.paced = paced;
    this.lastSeekAt = -Infinity;
    this.ended = [];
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
    // The script's playPause does not say which way it toggled: paused, as far as this account goes,
    // until a resume or a stop.
    if (name === 'playPause' && this.item) this.pausedByCall = true;
    if ((name === 'resume' && this.item) || name === 'stop') this.pausedByCall = false;
    const seek = name === 'seekTime' || name === 'seekRelative';
    if (seek) this.lastSeekAt = at;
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
    if (this.item && this.item.identifier !== current) this.finish(this.item, at);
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
    const playable = this.paced ? moved <= ((at - item.lastAt) / 1000) * MAX_RATE + SLACK_S
      : this.lastSeekAt < item.lastAt - SEEK_SETTLE_MS;
    if (moved > 0 && playable) {
      item.advanced = true;
      this.restartStandStill(at);
    }
    Object.assign(item, { lastTime: time, lastAt: at, duration });
  }

  // An engine log line: the end of an item's last byte counts as its advance.
  onLog(line, at) {
    const end = LAST_BYTE.exec(line);
    if (!end) return;
    const item = [this.item, ...this.ended].find((candidate) => candidate && candidate.identifier === end[1]);
    if (!item) return;
    if (item === this.item) this.restartStandStill(at);
    item.advanced = true;
  }

  // The item is no longer current: it is judged once its last log lines had time to come.
  finish(item, at) {
    this.item = null;
    item.endedAt = at;
    this.ended.push(item);
  }

  // An item that is no longer current must have advanced, unless something excuses it.
  judge(item) {
    if (item.advanced) this.counts.advanced++;
    else if (item.excuse) this.counts.excused++;
    if (item.advanced || item.excuse) return null;
    return {
      reason: `"${item.identifier}" was current for ${((item.endedAt - item.since) / 1000).toFixed(1)} s and ended`
        + ' without advancing its position, and no call paused, stopped or removed it or sought it to its end',
      identifier: item.identifier,
    };
  }

  summary() {
    return `${this.counts.advanced} items advanced while current, ${this.counts.excused} did not with an excuse`;
  }

  // Called on the watchdog's ticks: a current item that stands still for too long.
  check(at) {
    while (this.ended.length && at - this.ended[0].endedAt > LOG_GRACE_MS) {
      const failure = this.judge(this.ended.shift());
      if (failure) return failure;
    }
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
