'use strict';
// The script's thread as the chaos driver measures it: how long the synchronous part of each engine
// call held it, and how long its event loop was blocked, both less the time the thread waited for a
// CPU (thread-times.js). Either over its limit fails the run. The driver's set-up calls, the first of
// which starts the whole engine (devices, plug-ins), are only reported: the limits hold from the
// start of the random calls.

function describe(call) {
  if (!call) return 'none';
  return `${call.name} #${call.id} ${call.ms.toFixed(1)} ms (${call.ranMs.toFixed(1)} ms of it on a CPU;`
    + ` +${call.waitedMs.toFixed(1)} ms waiting for one)`;
}

class ScriptThreadWatch {
  // limits (ms): call, the synchronous part of one engine call; loop, the event loop blocked.
  constructor({ call, loop }) {
    this.limits = { call, loop };
    this.worstCall = null;
    this.worstSetupCall = null;
    this.running = false;
    this.worstLoop = { delayMs: 0, blockedMs: 0, ranMs: 0 };
  }

  // The driver is ready: its random calls begin.
  start() {
    this.running = true;
  }

  // A call's synchronous part returned: { id, name, ms, ranMs, waitedMs }. Answers a failure reason or null.
  onReturned({ id, name, ms, ranMs, waitedMs }) {
    const call = { id, name, ms, ranMs, waitedMs };
    const worst = this.running ? 'worstCall' : 'worstSetupCall';
    if (!this[worst] || ms > this[worst].ms) this[worst] = call;
    if (!this.running || ms <= this.limits.call) return null;
    return `${describe(call)} held the script's thread over ${this.limits.call} ms`;
  }

  // The driver's event loop in one heartbeat: { delayMs, blockedMs, ranMs }. Answers a failure reason or null.
  onLoopDelay({ delayMs, blockedMs, ranMs }) {
    this.worstLoop.delayMs = Math.max(this.worstLoop.delayMs, delayMs);
    if (!(blockedMs > this.worstLoop.blockedMs)) return null;
    Object.assign(this.worstLoop, { blockedMs, ranMs });
    if (blockedMs <= this.limits.loop) return null;
    return `the driver's event loop was blocked for ${blockedMs.toFixed(1)} ms (delay ${delayMs.toFixed(1)} ms less`
      + ` waiting for a CPU; limit ${this.limits.loop} ms; the thread ran ${ranMs.toFixed(1)} ms on a CPU in that`
      + ` half second); the longest synchronous call so far: ${describe(this.worstCall)}`;
  }

  summary() {
    return `worst synchronous call ${describe(this.worstCall)}, worst loop delay ${this.worstLoop.delayMs.toFixed(1)} ms`
      + ` (blocked at most ${this.worstLoop.blockedMs.toFixed(1)} ms once waiting for a CPU is taken off);`
      + ` set-up: worst call ${describe(this.worstSetupCall)}`;
  }
}

module.exports = { ScriptThreadWatch };
