'use strict';
// jackd on the dummy driver for the JACK route, killed and restarted now and then under the same
// name, so the engine loses its server in the middle of whatever it is doing.
const { startJack } = require('../audio-fixtures');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class JackChaos {
  // note(text): records an event for the failure report.
  constructor(prng, note) {
    this.prng = prng;
    this.note = note;
    this.jack = null;
    this.stopped = false;
    this.restarts = 0;
    this.loop = null;
  }

  async start() {
    this.jack = await startJack();
    return this.jack.name;
  }

  // Kills the server every 6 to 20 s and starts it again after a pause of up to 3 s.
  run() {
    this.loop = (async () => {
      while (!this.stopped) {
        await this.wait(this.prng.int(6000, 20000));
        if (this.stopped) break;
        const signal = this.prng.chance(0.7) ? 'SIGKILL' : 'SIGTERM';
        this.note(`jackd killed (${signal})`);
        try { process.kill(this.jack.pid, signal); } catch { /* it has ended already */ }
        await this.jack.stop();
        await this.wait(this.prng.int(200, 3000));
        if (this.stopped) break;
        try {
          this.jack = await startJack();
          this.restarts++;
          this.note('jackd restarted');
        } catch (error) {
          this.note(`jackd did not restart: ${error.message}`);
        }
      }
    })();
  }

  // A sleep that stop() cuts short.
  async wait(ms) {
    const end = Date.now() + ms;
    while (!this.stopped && Date.now() < end) await sleep(Math.min(100, end - Date.now()));
  }

  async stop() {
    this.stopped = true;
    if (this.loop) await this.loop;
    if (this.jack) await this.jack.stop();
  }
}

module.exports = { JackChaos };
