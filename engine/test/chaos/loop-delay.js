'use strict';
// The driver's event loop delay, read once per heartbeat: perf_hooks' histogram samples the loop
// every SAMPLE_MS, and each sample holds that interval, which is taken off. The blocked figure also
// takes off the time the thread waited for a CPU in this heartbeat and the one before (a long delay
// may be recorded in the heartbeat after the one it began in); the time it ran on a CPU in those
// tells a busy thread from one that slept on a lock or on I/O.
const { monitorEventLoopDelay } = require('perf_hooks');
const { threadTimes } = require('./thread-times');

const SAMPLE_MS = 10;

class LoopDelayMeter {
  constructor() {
    this.histogram = monitorEventLoopDelay({ resolution: SAMPLE_MS });
    this.histogram.enable();
    this.at = threadTimes();
    this.last = { ranMs: 0, waitedMs: 0 };
  }

  // { delayMs, blockedMs, ranMs } since the last read.
  read() {
    const now = threadTimes();
    const window = { ranMs: now.ranMs - this.at.ranMs, waitedMs: now.waitedMs - this.at.waitedMs };
    this.at = now;
    const delayMs = this.histogram.count ? Math.max(0, this.histogram.max / 1e6 - SAMPLE_MS) : 0;
    const blockedMs = Math.max(0, delayMs - window.waitedMs - this.last.waitedMs);
    const ranMs = window.ranMs + this.last.ranMs;
    this.last = window;
    this.histogram.reset();
    return { delayMs, blockedMs, ranMs };
  }
}

module.exports = { LoopDelayMeter };
