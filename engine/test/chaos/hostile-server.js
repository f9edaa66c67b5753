'use strict';
// The media server fixture turned hostile: each content request may get, at random, one of the
// fixture's failure modes (an error status, a stall before the headers or in the body, a reset, a
// truncated body, a lying Content-Length, a trickle). Requests that already ask for a failure, and
// the fixture's control routes, pass unchanged.
const net = require('net');
const { MediaServer } = require('../fixtures/media-server');

const FAULT_OPTIONS = ['status', 'delay', 'stallAt', 'resetAt', 'dropAt', 'lengthDelta', 'rate', 'failTimes'];

// A stall this long outlasts any run: the engine must give up or be told to.
const FOREVER_MS = 10 * 60 * 1000;

// Each entry: [weight, name, (prng, start) => query options].
const FAULTS = [
  [4, '404', () => ({ status: 404 })],
  [3, '500', () => ({ status: 500 })],
  [2, 'stall before headers', (r) => ({ delay: r.chance(0.5) ? FOREVER_MS : r.int(2000, 15000) })],
  [2, 'stall mid-body', (r, start) => ({
    stallAt: start + r.int(0, 256 * 1024), stallMs: r.chance(0.5) ? FOREVER_MS : r.int(2000, 15000),
  })],
  [2, 'reset mid-body', (r, start) => ({ resetAt: start + r.int(1, 256 * 1024) })],
  [2, 'truncated body', (r, start) => ({ dropAt: start + r.int(1, 256 * 1024) })],
  [2, 'lying Content-Length', (r) => ({ lengthDelta: r.chance(0.5) ? r.int(1, 100000) : -r.int(1, 100000) })],
  [2, 'trickle', () => ({ rate: 1024 })],
  [1, 'hang up', () => null],
];

class HostileMediaServer extends MediaServer {
  // faultShare: the part of content requests that fail.
  constructor(prng, { faultShare = 0.3, ...options } = {}) {
    super(options);
    this.prng = prng;
    this.faultShare = faultShare;
    this.faultCounts = new Map();
  }

  handle(listener, server, req, res) {
    // A client that hangs up on a failing answer is normal here, not a reason to stop serving.
    req.on('error', () => {});
    res.on('error', () => {});
    const url = new URL(req.url, 'http://fixture');
    const hostile = this.faultShare > 0 && !url.pathname.startsWith('/_control/')
      && !FAULT_OPTIONS.some((option) => url.searchParams.has(option));
    if (hostile && this.prng.chance(this.faultShare)) {
      const [, name, options] = this.prng.weighted(FAULTS.map((fault) => [fault[0], fault]));
      this.faultCounts.set(name, (this.faultCounts.get(name) || 0) + 1);
      const range = /^bytes=(\d+)-/.exec(req.headers.range || '');
      const chosen = options(this.prng, range ? Number(range[1]) : 0);
      if (!chosen) {
        req.socket.destroy();
        return;
      }
      for (const [key, value] of Object.entries(chosen)) url.searchParams.set(key, String(value));
      req.url = url.pathname + url.search;
    }
    super.handle(listener, server, req, res);
  }
}

// A loopback port with nothing listening: connections to it are refused.
function closedPort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

module.exports = { HostileMediaServer, closedPort };
