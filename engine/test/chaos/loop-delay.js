'use strict';
// The driver's event loop delay, read once per heartbeat. perf_hooks' histogram samples the loop every
// SAMPLE_MS and gives the raw figure (each sample holds that interval, which is taken off). A timer at
// the same interval gives the blocked figure: each of its gaps less the interval and less the time
// the thread waited, runnable, for a CPU in that gap, with the time it ran on a CPU in it, which
// tells a busy thread from one that slept on a lock or on I/O. A blocked gap is never counted longer
// than the histogram's delay of the same heartbeat: the two timers must agree that the loop stood.
const { monitorEventLoopDelay, performance } = require('perf_hooks');
const { threadTimes } = require('./thread-times');
const { LoopStallSampler } = require('./loop-stall-sampler');

const SAMPLE_MS = 10;

class LoopDelayMeter {
  constructor() {
    this.histogram = monitorEventLoopDelay({ resolution: SAMPLE_MS });
    this.histogram.enable();
    this.worst = { blockedMs: 0, ranMs: 0 };
    this.last = { at: performance.now(), ...threadTimes() };
    this.stalls = new LoopStallSampler();
    this.probe = setInterval(() => this.sample(), SAMPLE_MS);
  }

  sample() {
    this.stalls.tick();
    const now = { at: performance.now(), ...threadTimes() };
    const blockedMs = now.at - this.last.at - SAMPLE_MS - (now.waitedMs - this.last.waitedMs);
    if (blockedMs > this.worst.blockedMs) this.worst = { blockedMs, ranMs: now.ranMs - this.last.ranMs };
    this.last = now;
  }

  // { delayMs, blockedMs, ranMs, stalledIn } since the last read (stalledIn: what the thread was doing
  // in the last stall, or null).
  read() {
    this.sample();
    const delayMs = this.histogram.count ? Math.max(0, this.histogram.max / 1e6 - SAMPLE_MS) : 0;
    const blockedMs = Math.min(this.worst.blockedMs, delayMs);
    const { ranMs } = this.worst;
    this.histogram.reset();
    this.worst = { blockedMs: 0, ranMs: 0 };
    return { delayMs, blockedMs, ranMs, stalledIn: this.stalls.take() };
  }
}

module.exports = { LoopDelayMeter };
