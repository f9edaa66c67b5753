'use strict';
// The driver's event loop delay, read once per heartbeat: perf_hooks' histogram samples the loop
// every SAMPLE_MS, and each sample holds that interval, which is taken off. The blocked figure also
// takes off the longest time any thread of the process waited for a CPU in this heartbeat and the one
// before (a long delay may be recorded in the heartbeat after the one it began in); the time the
// script's thread ran on a CPU in those tells a busy thread from one that slept on a lock or on I/O.
const { monitorEventLoopDelay } = require('perf_hooks');
const { threadTimes } = require('./thread-times');

const SAMPLE_MS = 10;

class LoopDelayMeter {
  // waits: the driver's ProcessWaits, which this meter advances once per read.
  constructor(waits) {
    this.waits = waits;
    this.histogram = monitorEventLoopDelay({ resolution: SAMPLE_MS });
    this.histogram.enable();
    this.ranAt = threadTimes().ranMs;
    this.lastRanMs = 0;
  }

  // { delayMs, blockedMs, ranMs } since the last read but one.
  read() {
    const ranAt = threadTimes().ranMs;
    const ranInWindow = ranAt - this.ranAt;
    this.ranAt = ranAt;
    const delayMs = this.histogram.count ? Math.max(0, this.histogram.max / 1e6 - SAMPLE_MS) : 0;
    const blockedMs = Math.max(0, delayMs - this.waits.sinceLastBeats());
    this.waits.beat();
    const ranMs = ranInWindow + this.lastRanMs;
    this.lastRanMs = ranInWindow;
    this.histogram.reset();
    return { delayMs, blockedMs, ranMs };
  }
}

module.exports = { LoopDelayMeter };
