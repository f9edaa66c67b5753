'use strict';
// The script network API under chaos: requests to the hostile media server, to a refused port and
// to the engine's own local server, with the API's options at random, and cancels of requests in flight.
const os = require('os');
const path = require('path');

class NetworkChaos {
  constructor(reporter, { server, refusedPort, localHttp, home }) {
    this.reporter = reporter;
    this.server = server;
    this.refused = `http://127.0.0.1:${refusedPort}`;
    this.localHttp = localHttp;
    this.downloads = path.join(home || os.tmpdir(), 'chaos-downloads');
    this.nextId = 1;
    this.inFlight = new Set();
    this.completed = 0;
  }

  install() {
    this.reporter.sync('networkSetRequestCallbacks', () => {}, (event) => {
      this.inFlight.delete(event.id);
      this.completed++;
    }, () => {});
  }

  target(r) {
    return r.weighted([
      [5, () => `${this.server}/media/chaos-3s.flac`],
      [3, () => `${this.server}/data/${r.int(0, 2000000)}`],
      [2, () => `${this.server}/audio/:/transcode/universal/start?path=/sine/${r.int(1, 5)}`],
      [1, () => `${this.server}/nothing/here`],
      [1, () => `${this.refused}/refused`],
      [2, () => this.localHttp.url() || `${this.server}/data/100`],
    ])();
  }

  // r: the calling loop's generator, so each loop's choices replay with the seed.
  async fetch(r) {
    const id = this.nextId++;
    const options = {};
    if (r.chance(0.3)) options.progress = true;
    if (r.chance(0.3)) options.responseType = 'arraybuffer';
    if (r.chance(0.2)) options.file = path.join(this.downloads, `d${id}`);
    if (r.chance(0.2)) options.offset = r.int(0, 100000);
    if (r.chance(0.2)) options.timeout = r.int(1, 3000);
    if (r.chance(0.1)) options.eventSource = true;
    if (r.chance(0.2)) options.headers = { 'X-Chaos': id };
    const method = r.weighted([[6, 'GET'], [1, 'POST'], [1, 'HEAD']]);
    if (method === 'POST') options.data = 'x'.repeat(r.int(0, 5000));
    this.inFlight.add(id);
    await this.reporter.call('networkFetch', id, method, this.target(r), options);
  }

  async cancel(r) {
    const ids = [...this.inFlight];
    const id = ids.length && r.chance(0.9) ? r.pick(ids) : this.nextId + 1000;
    await this.reporter.call('networkCancel', id);
  }
}

module.exports = { NetworkChaos };
