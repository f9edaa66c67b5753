'use strict';
// The watchdog of one chaos run: forks the driver (driver.js) with the engine, follows its reports,
// and fails the run when a call does not answer in time, when the state records stop while an item
// is current, when the driver's main thread stops, when the driver does not exit after process.exit(),
// when it crashes or a sanitizer reports, when an engine call or anything else holds the script's
// thread too long (script-thread.js), and in a friendly pass when a healthy item fails or stands
// still (playback-judge.js). On failure it collects every thread's stack before it kills the driver.
const { fork } = require('child_process');
const path = require('path');
const { WatchdogClock } = require('./clock');
const { dumpStacks } = require('./stacks');
const { formatFailure } = require('./report');
const { ScriptThreadWatch } = require('./script-thread');
const { PlaybackJudge } = require('./playback-judge');

const SANITIZER_REPORT = /ERROR: (AddressSanitizer|LeakSanitizer)|WARNING: ThreadSanitizer|runtime error:/;
const KEPT_LOG_LINES = 50;

class Watchdog {
  // limits (ms): call, state, exit, start; syncCall and loopDelay (the script's thread); stall (an
  // item standing still, friendly pass). config: what the driver needs (see driver.js); without
  // config.faults the run is a friendly pass. notes: [{ at, text }] of the run (jackd restarts and
  // the like), shown in a failure report.
  constructor({ route, seed, seconds, env, config, limits, notes }) {
    Object.assign(this, { route, seed, seconds, env, config, limits, notes });
    this.clock = new WatchdogClock();
    this.scriptThread = new ScriptThreadWatch({ call: limits.syncCall, loop: limits.loopDelay });
    this.judge = config.faults ? null : new PlaybackJudge({ stallMs: limits.stall, paced: route !== 'alsa' });
    this.open = new Map();
    this.logLines = [];
    this.output = '';
    this.stats = { calls: 0, records: 0, logLines: 0, actions: 0 };
    this.lastRecord = null;
    this.lastRecordAt = 0;
    this.lastBeatAt = 0;
    this.readyAt = null;
    this.finishAt = null;
    this.exitingAt = null;
    this.failure = null;
  }

  run() {
    return new Promise((resolve) => {
      this.resolve = resolve;
      const env = { ...process.env, ...this.env, CHAOS_CONFIG: JSON.stringify(this.config) };
      for (const key of Object.keys(env)) if (env[key] === undefined) delete env[key];
      this.child = fork(path.join(__dirname, 'driver.js'), [], { env, stdio: ['ignore', 'pipe', 'pipe', 'ipc'] });
      this.startedAt = this.clock.now();
      for (const stream of [this.child.stdout, this.child.stderr]) stream.on('data', (chunk) => this.onOutput(chunk));
      this.child.on('message', (message) => this.onMessage(message));
      this.child.on('exit', (code, signal) => this.onExit(code, signal));
      // A send to a driver that is gone: its exit tells the story.
      this.child.on('error', () => {});
      this.timer = setInterval(() => this.check(), 250);
    });
  }

  // ms since the driver was ready (since it was started, before that).
  sinceReady(now = this.clock.now()) {
    return now - (this.readyAt ?? this.startedAt);
  }

  elapsed() {
    return (this.sinceReady() / 1000).toFixed(1);
  }

  onOutput(chunk) {
    this.output = (this.output + chunk).slice(-200000);
    if (SANITIZER_REPORT.test(this.output)) {
      // Let the rest of the report arrive before judging.
      setTimeout(() => this.fail('a sanitizer reported an error (see the driver\'s output)'), 1000);
    }
  }

  onMessage(message) {
    const now = this.clock.now();
    switch (message.t) {
      case 'start':
        this.stats.calls++;
        this.open.set(message.id, { ...message, at: now });
        if (this.judge) this.judge.onCall(message, this.sinceReady(now));
        break;
      case 'returned':
        this.onReturned(message);
        break;
      case 'end':
        this.open.delete(message.id);
        break;
      case 'state':
        this.stats.records++;
        this.lastRecord = message;
        this.lastRecordAt = now;
        if (this.judge) this.judgeItem(this.judge.onRecord(message, this.sinceReady(now)));
        break;
      case 'log':
        this.stats.logLines++;
        this.logLines.push(message.line);
        if (this.judge) this.judge.onLog(message.line, this.sinceReady(now));
        if (this.logLines.length > KEPT_LOG_LINES) this.logLines.shift();
        break;
      case 'beat':
        this.lastBeatAt = now;
        this.onLoopDelay(message.loop);
        break;
      case 'action':
        this.stats.actions++;
        break;
      case 'ready':
        this.readyAt = now;
        this.scriptThread.start();
        this.lastBeatAt = now;
        setTimeout(() => this.finish(), this.seconds * 1000);
        break;
      case 'twice':
        this.fail(`${message.name} #${message.id} called its callback twice`);
        break;
      case 'exception':
        this.fail(`the driver threw: ${message.stack}`);
        break;
      case 'exiting':
        this.exitingAt = now;
        this.onLoopDelay(message.loop);
        break;
      default:
        break;
    }
  }

  onReturned(message) {
    // Once failed, the driver may be stopped by gdb: no figure after that says anything.
    if (this.failure) return;
    const reason = this.scriptThread.onReturned(message);
    // The call has returned: the threads' stacks would not show what held it.
    if (reason) this.fail(reason, { call: this.open.get(message.id) || message, stacks: false });
  }

  onLoopDelay(loop) {
    if (this.failure) return;
    const reason = this.scriptThread.onLoopDelay(loop);
    if (reason) this.fail(reason, { stacks: false });
  }

  // The output route changed under the engine (jackd killed or restarted).
  onRouteEvent() {
    if (this.judge) this.judge.onRouteEvent(this.sinceReady());
  }

  // failure: { reason, identifier } from the judge, or null.
  judgeItem(failure) {
    if (!failure) return;
    this.fail(failure.reason, { item: { identifier: failure.identifier, history: this.judge.history(failure.identifier) } });
  }

  finish() {
    if (this.failure || this.finishAt !== null) return;
    this.finishAt = this.clock.now();
    this.notes.push({ at: Date.now(), text: `finish sent after ${this.elapsed()} s` });
    if (this.child.connected) this.child.send({ t: 'finish' });
  }

  check() {
    const now = this.clock.advance();
    if (this.failure) return;
    const { call, state, exit, start } = this.limits;
    if (this.readyAt === null) {
      if (now - this.startedAt > start) this.fail(`the driver did not start within ${start / 1000} s`);
      return;
    }
    for (const entry of this.open.values()) {
      if (now - entry.at > call) {
        this.fail(`${entry.name}(${entry.args}) #${entry.id} did not answer within ${call / 1000} s`, { call: entry });
        return;
      }
    }
    if (this.exitingAt === null) {
      const current = this.lastRecord && this.lastRecord.state !== 'stopped';
      const silent = current && now - this.lastRecordAt > state;
      // A stopped main thread stops the records too: name the call it is in, the one made last.
      const mainStuck = now - this.lastBeatAt > (silent ? 2000 : call);
      if (mainStuck) {
        const last = [...this.open.values()].pop();
        this.fail(`the driver's main thread has not run for ${((now - this.lastBeatAt) / 1000).toFixed(1)} s`
          + (last ? `, since inside ${last.name}(${last.args}) #${last.id} or later` : ''), { call: last || null });
        return;
      }
      if (silent) {
        const { identifier, state: was } = this.lastRecord;
        this.fail(`no state record for ${state / 1000} s while "${identifier}" was ${was}`);
        return;
      }
      if (this.judge) this.judgeItem(this.judge.check(this.sinceReady(now)));
      if (this.failure) return;
    }
    if (this.exitingAt !== null && now - this.exitingAt > exit) {
      this.fail(`the driver did not exit within ${exit / 1000} s of process.exit()`);
      return;
    }
    // Covers a driver that stops making calls yet never gets to process.exit().
    if (this.finishAt !== null && this.exitingAt === null && now - this.finishAt > call + exit) {
      this.fail(`the driver did not reach process.exit() within ${(call + exit) / 1000} s of being told to finish`);
    }
  }

  onExit(code, signal) {
    this.exit = { code, signal };
    if (this.failure) return;
    if (signal || code !== 0 || this.exitingAt === null) {
      const how = signal ? `was killed by ${signal}` : `exited with code ${code}`;
      this.fail(`the driver ${how}${this.exitingAt === null ? ' before it was told to finish' : ''}`);
      return;
    }
    // A sanitizer may print at exit: give the output streams a moment to drain.
    setTimeout(() => {
      if (this.failure) return;
      if (SANITIZER_REPORT.test(this.output)) this.fail('a sanitizer reported an error (see the driver\'s output)');
      else this.done({ ok: true });
    }, 500);
  }

  // call: the call to blame; item: { identifier, history } of a failed item; stacks: whether gdb's
  // view of the threads can tell anything (not once the blocking has ended).
  async fail(reason, { call = null, item = null, stacks: withStacks = true } = {}) {
    if (this.failure) return;
    this.failure = { reason, call, item, elapsed: this.elapsed() };
    // What was open when the run failed, before gdb takes its time.
    const now = this.clock.now();
    this.failure.open = [...this.open.values()].map((c) => ({ ...c, forMs: now - c.at }));
    const alive = this.exit === undefined;
    let stacks = '(the driver has exited)';
    if (alive) stacks = withStacks ? await dumpStacks(this.child.pid) : '(not collected: nothing was stuck any more)';
    if (alive) this.child.kill('SIGKILL');
    console.log(formatFailure(this, stacks));
    this.done({ ok: false });
  }

  done(result) {
    clearInterval(this.timer);
    this.resolve({ ...result, failure: this.failure, stats: this.stats, elapsed: this.elapsed(),
      scriptThread: this.scriptThread.summary(), playback: this.judge ? this.judge.summary() : null });
  }
}

module.exports = { Watchdog };
