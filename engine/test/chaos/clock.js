'use strict';
// Time as the watchdog counts it: real time, except that a stretch in which the watchdog's own event
// loop did not run (a synchronous probe of jackd, a busy machine) counts as one tick at most. A
// deadline then never passes only because the watchdog itself was late to look.
const MAX_STEP_MS = 1000;

class WatchdogClock {
  constructor() {
    this.lastReal = Date.now();
    this.counted = 0;
  }

  // Call often (every tick of the watchdog): folds the real time since the last call into the count.
  advance() {
    const real = Date.now();
    this.counted += Math.min(real - this.lastReal, MAX_STEP_MS);
    this.lastReal = real;
    return this.counted;
  }

  now() {
    return this.counted + Math.min(Date.now() - this.lastReal, MAX_STEP_MS);
  }
}

module.exports = { WatchdogClock };
