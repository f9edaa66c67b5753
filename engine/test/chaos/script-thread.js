'use strict';
// The script's thread as the chaos driver measures it: how long the synchronous part of each engine
// call held it, and the longest delay of its event loop. Either over its limit fails the run.

class ScriptThreadWatch {
  // limits (ms): call, the synchronous part of one engine call; loop, the event loop's longest delay.
  constructor({ call, loop }) {
    this.limits = { call, loop };
    this.worstCall = null;
    this.worstLoopDelayMs = 0;
  }

  // A call's synchronous part returned: { id, name, ms }. Answers a failure reason or null.
  onReturned({ id, name, ms }) {
    if (!this.worstCall || ms > this.worstCall.ms) this.worstCall = { id, name, ms };
    if (ms <= this.limits.call) return null;
    return `${name} #${id} held the script's thread for ${ms.toFixed(1)} ms (limit ${this.limits.call} ms)`;
  }

  // The driver's longest event loop delay so far. Answers a failure reason or null.
  onLoopDelay(ms) {
    if (!(ms > this.worstLoopDelayMs)) return null;
    this.worstLoopDelayMs = ms;
    if (ms <= this.limits.loop) return null;
    const worst = this.worstCall ? `; the longest synchronous call so far: ${this.describeWorstCall()}` : '';
    return `the driver's event loop was blocked for ${ms.toFixed(1)} ms (limit ${this.limits.loop} ms)${worst}`;
  }

  describeWorstCall() {
    return this.worstCall ? `${this.worstCall.name} #${this.worstCall.id} ${this.worstCall.ms.toFixed(1)} ms` : 'none';
  }

  summary() {
    return `worst synchronous call ${this.describeWorstCall()}, worst loop delay ${this.worstLoopDelayMs.toFixed(1)} ms`;
  }
}

module.exports = { ScriptThreadWatch };
