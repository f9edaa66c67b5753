'use strict';
// The driver's event loop, read once per heartbeat. perf_hooks' histogram samples the loop every
// SAMPLE_MS and gives the delay (each sample holds that interval, which is taken off). Whether the
// script's thread was held is told by a timer at the same interval and by the stall sampler: a gap
// of the timer, less the interval and less the time the thread waited, runnable, for a CPU, counts
// as held no longer than the thread was seen on a CPU or in a system call other than the loop's idle
// wait (a virtual machine whose CPU the host took away shows neither).
const { monitorEventLoopDelay, performance } = require('perf_hooks');
const { threadTimes } = require('./thread-times');
const { LoopStallSampler, POLL_MS } = require('./loop-stall-sampler');

const SAMPLE_MS = 10;
// A gap this long waits for the stall sampler's account.
const GAP_MS = 20;
// A gap the sampler has not accounted for after this long (it did not run either) held nothing.
const ACCOUNT_MS = 1000;

class LoopDelayMeter {
  constructor() {
    this.histogram = monitorEventLoopDelay({ resolution: SAMPLE_MS });
    this.histogram.enable();
    this.worst = { blockedMs: 0, ranMs: 0, stalledIn: null };
    this.gaps = [];
    this.last = { at: performance.now(), ...threadTimes() };
    this.stalls = new LoopStallSampler((stall) => this.account(stall));
    this.probe = setInterval(() => this.sample(), SAMPLE_MS);
  }

  sample() {
    this.stalls.tick();
    const now = { at: performance.now(), ...threadTimes() };
    const gapMs = now.at - this.last.at - SAMPLE_MS - (now.waitedMs - this.last.waitedMs);
    if (gapMs > GAP_MS) this.gaps.push({ endAt: Date.now(), gapMs, ranMs: now.ranMs - this.last.ranMs });
    this.last = now;
    while (this.gaps.length && Date.now() - this.gaps[0].endAt > ACCOUNT_MS) this.held(this.gaps.shift(), 0, null);
  }

  // The sampler's account of a stall: the gap that ended with it counts as held for as long as the
  // thread was seen held in a system call, plus its time on a CPU.
  account(stall) {
    const index = this.gaps.findIndex((gap) => Math.abs(gap.endAt - stall.endAt) <= 2 * POLL_MS + SAMPLE_MS);
    if (index < 0) return;
    const [gap] = this.gaps.splice(index, 1);
    const running = stall.runningMs > POLL_MS ? `; running outside system calls ${stall.runningMs} ms` : '';
    this.held(gap, stall.heldMs, `${stall.held || 'no system call but the idle wait'}${running}`);
  }

  held(gap, inCallsMs, stalledIn) {
    const blockedMs = Math.min(gap.gapMs, inCallsMs + gap.ranMs);
    if (blockedMs > this.worst.blockedMs) this.worst = { blockedMs, ranMs: gap.ranMs, stalledIn };
  }

  // { delayMs, blockedMs, ranMs, stalledIn } since the last read (stalledIn: what the thread waited in
  // during the worst gap, or null).
  read() {
    const delayMs = this.histogram.count ? Math.max(0, this.histogram.max / 1e6 - SAMPLE_MS) : 0;
    const { blockedMs, ranMs, stalledIn } = this.worst;
    this.histogram.reset();
    this.worst = { blockedMs: 0, ranMs: 0, stalledIn: null };
    return { delayMs, blockedMs, ranMs, stalledIn };
  }
}

module.exports = { LoopDelayMeter };
