'use strict';
// The script's thread as the chaos driver measures it: how long the synchronous part of each engine
// call held it, and how long its event loop was blocked, both less the time the thread waited for a
// CPU (thread-times.js). Either over its limit fails the run. A worker method's synchronous part only
// reads its arguments and queues the worker in libuv's thread pool, whose lock a preempted pool thread
// can hold for tens of ms on a busy machine, for any module's work: for those only the time the thread
// ran on a CPU counts. The driver's set-up calls, the first of which starts the whole engine (devices,
// plug-ins), are only reported: the limits hold from the start of the random calls.

// The part of a call that counts against the limit.
function held(call) {
  return call.worker ? call.ranMs : call.ms;
}

function describe(call) {
  if (!call) return 'none';
  const waited = `+${call.waitedMs.toFixed(1)} ms waiting for a CPU`;
  if (call.worker) return `${call.name} #${call.id} ${call.ranMs.toFixed(1)} ms on a CPU (${call.ms.toFixed(1)} ms in all; ${waited})`;
  return `${call.name} #${call.id} ${call.ms.toFixed(1)} ms (${call.ranMs.toFixed(1)} ms of it on a CPU; ${waited})`;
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

  // A call's synchronous part returned: { id, name, worker, ms, ranMs, waitedMs }. Answers a failure reason or null.
  onReturned({ id, name, worker, ms, ranMs, waitedMs }) {
    const call = { id, name, worker, ms, ranMs, waitedMs };
    const worst = this.running ? 'worstCall' : 'worstSetupCall';
    if (!this[worst] || held(call) > held(this[worst])) this[worst] = call;
    if (!this.running || held(call) <= this.limits.call) return null;
    return `${describe(call)} held the script's thread over ${this.limits.call} ms`;
  }

  // The driver's event loop in one heartbeat: { delayMs, blockedMs, ranMs, stalledIn }. Answers a failure
  // reason or null.
  onLoopDelay({ delayMs, blockedMs, ranMs, stalledIn }) {
    this.worstLoop.delayMs = Math.max(this.worstLoop.delayMs, delayMs);
    if (!(blockedMs > this.worstLoop.blockedMs)) return null;
    Object.assign(this.worstLoop, { blockedMs, ranMs });
    if (blockedMs <= this.limits.loop) return null;
    return `the driver's event loop was held for ${blockedMs.toFixed(1)} ms (limit ${this.limits.loop} ms; waiting for a CPU`
      + ` taken off; ${ranMs.toFixed(1)} ms of it on a CPU${stalledIn ? `; seen in ${stalledIn}` : ''}; the histogram's`
      + ` worst delay in this heartbeat: ${delayMs.toFixed(1)} ms); `
      + `the longest synchronous call so far: ${describe(this.worstCall)}`;
  }

  summary() {
    return `worst synchronous call ${describe(this.worstCall)}, worst loop delay ${this.worstLoop.delayMs.toFixed(1)} ms`
      + ` (held at most ${this.worstLoop.blockedMs.toFixed(1)} ms, waiting for a CPU taken off);`
      + ` set-up: worst call ${describe(this.worstSetupCall)}`;
  }
}

module.exports = { ScriptThreadWatch };
