'use strict';
// The driver's event loop delay, read once per heartbeat: perf_hooks' histogram samples the loop
// every SAMPLE_MS, and each sample holds that interval, which is taken off. The blocked figure also
// takes off the time the thread waited for a CPU in this heartbeat and the one before (a long delay
// may be recorded in the heartbeat after the one it began in).
const { monitorEventLoopDelay } = require('perf_hooks');
const { threadTimes } = require('./thread-times');

const SAMPLE_MS = 10;

class LoopDelayMeter {
  constructor() {
    this.histogram = monitorEventLoopDelay({ resolution: SAMPLE_MS });
    this.histogram.enable();
    this.waitedAt = threadTimes().waitedMs;
    this.lastWait = 0;
  }

  // { delayMs, blockedMs } since the last read.
  read() {
    const waited = threadTimes().waitedMs;
    const wait = waited - this.waitedAt;
    this.waitedAt = waited;
    const delayMs = this.histogram.count ? Math.max(0, this.histogram.max / 1e6 - SAMPLE_MS) : 0;
    const blockedMs = Math.max(0, delayMs - wait - this.lastWait);
    this.lastWait = wait;
    this.histogram.reset();
    return { delayMs, blockedMs };
  }
}

module.exports = { LoopDelayMeter };
