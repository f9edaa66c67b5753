'use strict';
// The media server fixture that engine tests and the demo talk to: check that it serves what
// it promises, since other suites rely on it.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const net = require('node:net');
const { startMediaServer } = require('./fixtures/media-server');
const { patternBytes, mp4WithUdta } = require('./fixtures/media-content');

function request(url, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', (error) => resolve({ error, status: res.statusCode, body: Buffer.concat(chunks) }));
      res.on('aborted', () => resolve({ aborted: true, status: res.statusCode, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

// One GET over a plain socket, read until the server closes it: what a lying Content-Length hides
// from an HTTP client. `body` is everything after the header block.
function rawExchange(base, target, range) {
  return new Promise((resolve, reject) => {
    const { hostname, port } = new URL(base);
    const socket = net.connect(Number(port), hostname, () => {
      socket.end(`GET ${target} HTTP/1.1\r\nHost: fixture\r\nConnection: close\r\n`
        + `${range ? `Range: ${range}\r\n` : ''}\r\n`);
    });
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('error', reject);
    socket.on('close', () => {
      const all = Buffer.concat(chunks);
      const split = all.indexOf('\r\n\r\n');
      const headers = {};
      for (const line of all.toString('latin1', 0, split).split('\r\n').slice(1)) {
        const colon = line.indexOf(':');
        headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
      }
      resolve({ headers, body: all.subarray(split + 4) });
    });
  });
}

test('media server fixture', async (t) => {
  const server = await startMediaServer({ listeners: 2 });
  t.after(() => server.close());
  const [a, b] = server.urls;

  await t.test('ranges, lengths and HEAD', async () => {
    const cases = [
      { path: '/data/5000', headers: {}, status: 206, start: 100, length: true, range: 'bytes=100-' },
      { path: '/data/5000', headers: {}, status: 200, start: 0, length: true },
      { path: '/data/5000?nolength=1', headers: {}, status: 206, start: 100, length: false, range: 'bytes=100-' },
      { path: '/data/5000?noranges=1', headers: {}, status: 200, start: 0, length: true, range: 'bytes=100-' },
    ];
    for (const c of cases) {
      const headers = c.range ? { Range: c.range } : {};
      const res = await request(a + c.path, { headers });
      assert.strictEqual(res.status, c.status, c.path);
      assert.deepStrictEqual(res.body, patternBytes(c.start, 5000), c.path);
      assert.strictEqual('content-length' in res.headers, c.length, c.path);
    }
    const head = await request(a + '/data/5000', { method: 'HEAD' });
    assert.strictEqual(head.status, 200);
    assert.strictEqual(head.headers['content-length'], '5000');
    assert.strictEqual(head.body.length, 0);
  });

  await t.test('statuses, redirects, failures and stored documents', async () => {
    assert.strictEqual((await request(a + '/data/10?status=503')).status, 503);
    assert.strictEqual((await request(a + '/data/10?status=401&statusListener=1')).status, 200);
    assert.strictEqual((await request(b + '/data/10?status=401&statusListener=1')).status, 401);
    const redirect = await request(a + '/data/10?redirect=1');
    assert.strictEqual(redirect.status, 302);
    assert.strictEqual(redirect.headers.location, a + '/data/10');
    assert.strictEqual((await request(a + '/data/10?failTimes=1&failStatus=500')).status, 500);
    assert.strictEqual((await request(a + '/data/10?failTimes=1&failStatus=500')).status, 200);
    server.setDocument('/playQueues/1', '{"MediaContainer":{}}');
    const doc = await request(a + '/playQueues/1?window=2');
    assert.strictEqual(doc.headers['content-type'], 'application/json');
    assert.strictEqual(doc.body.toString(), '{"MediaContainer":{}}');
    assert.strictEqual((await request(a + '/nothing')).status, 404);
  });

  await t.test('a cut transfer delivers exactly the bytes before the cut', async () => {
    const res = await request(a + '/data/300000?dropAt=120000');
    assert.ok(res.aborted || res.error || res.body.length < 300000);
    assert.deepStrictEqual(res.body, patternBytes(0, 120000));
  });

  await t.test('resets and lying lengths break transfers as promised', async () => {
    const reset = await request(a + '/data/300000?resetAt=120000');
    assert.ok(reset.aborted || reset.error, 'a reset ends the transfer with an error');
    assert.ok(reset.body.length <= 120000, `no byte past the reset (${reset.body.length})`);
    assert.deepStrictEqual(reset.body, patternBytes(0, reset.body.length));

    // Claims more than it sends: the client is left short, with the bytes that did come.
    const long = await rawExchange(a, '/data/1000?lengthDelta=500');
    assert.strictEqual(long.headers['content-length'], '1500');
    assert.deepStrictEqual(long.body, patternBytes(0, 1000));
    // Claims fewer: the whole body follows anyway.
    const short = await rawExchange(a, '/data/1000?lengthDelta=-400');
    assert.strictEqual(short.headers['content-length'], '600');
    assert.deepStrictEqual(short.body, patternBytes(0, 1000));
    const ranged = await rawExchange(a, '/data/1000?lengthDelta=7', 'bytes=100-');
    assert.strictEqual(ranged.headers['content-length'], '907');
    assert.deepStrictEqual(ranged.body, patternBytes(100, 1000));
  });

  await t.test('MP4 files carry a udta atom inside moov', async () => {
    const res = await request(a + '/mp4/100000');
    assert.deepStrictEqual(res.body, mp4WithUdta(100000));
    assert.strictEqual(res.body.toString('latin1', 140 + 4, 140 + 8), 'udta');
    assert.strictEqual(res.body.readUInt32BE(140), 100000);
  });

  await t.test('transcodes are real Ogg Opus', async () => {
    const res = await request(a + '/audio/:/transcode/universal/start?path=/sine/1&musicBitrate=64');
    assert.strictEqual(res.status, 200);
    assert.strictEqual(res.body.toString('latin1', 0, 4), 'OggS');
    assert.ok(res.body.includes(Buffer.from('OpusHead')));
    const decision = await request(a + '/audio/:/transcode/universal/decision?path=/sine/1', { method: 'HEAD' });
    assert.strictEqual(decision.status, 200);
  });

  await t.test('the request log records methods and ranges', async () => {
    const log = server.requests.filter((r) => r.range === 'bytes=100-');
    assert.ok(log.length >= 3);
    assert.ok(server.requests.some((r) => r.method === 'HEAD'));
  });
});
