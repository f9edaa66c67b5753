'use strict';
// The engine's local HTTP server under chaos: started and stopped at random, hit by plain HTTP
// clients and by the engine's own network requests, and answered by the script in every way the
// API allows (at once, late, in chunks, with a file, twice, or never).
const http = require('http');

class LocalHttpChaos {
  constructor(prng, reporter, { files, sleep }) {
    this.prng = prng;
    this.reporter = reporter;
    this.files = files;
    this.sleep = sleep;
    this.port = 0;
    this.answered = 0;
    this.clientErrors = 0;
  }

  // Registered once: the engine hands every request to the script.
  install() {
    this.reporter.sync('httpSetRequestReceivedCallback', (request) => { this.answer(request.id); });
  }

  async answer(id) {
    const r = this.prng;
    const rpt = this.reporter;
    const how = r.weighted([[4, 'now'], [2, 'late'], [2, 'chunks'], [2, 'file'], [1, 'twice'], [1, 'never']]);
    if (how === 'never') return;
    if (how === 'late') await this.sleep(r.int(100, 3000));
    this.answered++;
    if (how === 'file') {
      const file = r.chance(0.8) ? r.pick(this.files) : '/nonexistent/chaos.flac';
      await rpt.call('httpSendFile', id, { 'Content-Type': 'audio/flac' }, file);
      return;
    }
    const keepOpen = how === 'chunks';
    const status = r.pick([200, 404, 500]);
    await rpt.call('httpCompleteRequest', id, status, { 'Content-Type': 'text/plain' }, 'chaos', keepOpen, null);
    if (how === 'twice') await rpt.call('httpCompleteRequest', id, 200, {}, 'again', false, null);
    if (!keepOpen) return;
    for (let i = r.int(0, 5); i > 0; i--) {
      await this.sleep(r.int(0, 300));
      await rpt.call('httpSendData', id, 'x'.repeat(r.int(1, 20000)));
    }
    if (r.chance(0.8)) await rpt.call('httpSendData', id, '');
  }

  // r: the calling loop's generator; answers use the server's own (requests come in timing's order).
  async start(r) {
    const [, port] = await this.reporter.call('httpStart', r.chance(0.8) ? 0 : r.int(20000, 60000));
    if (port > 0) this.port = port;
  }

  async stop() {
    await this.reporter.call('httpStop');
    this.port = 0;
  }

  // A plain client request; the server may be gone, refuse, or never answer: none of that is the engine hanging.
  hit(r) {
    if (!this.port) return Promise.resolve();
    const method = r.pick(['GET', 'POST', 'PUT', 'DELETE', 'OPTIONS', 'HEAD']);
    return new Promise((resolve) => {
      const target = { host: '127.0.0.1', port: this.port, method, path: `/chaos/${r.int(0, 99)}?q=${r.int(0, 9)}`, agent: false };
      const request = http.request(target, (response) => {
        response.on('data', () => {});
        response.on('end', resolve);
        response.on('error', resolve);
        response.on('aborted', resolve);
      });
      request.setTimeout(5000, () => request.destroy());
      request.on('error', () => { this.clientErrors++; resolve(); });
      request.on('close', resolve);
      request.end(method === 'POST' ? 'body'.repeat(r.int(0, 1000)) : undefined);
    });
  }

  url() {
    return this.port ? `http://127.0.0.1:${this.port}/chaos/fetch` : null;
  }
}

module.exports = { LocalHttpChaos };
