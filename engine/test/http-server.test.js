'use strict';
// The engine's local HTTP server, seen by real HTTP clients on loopback.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { AudioPlayer, callWorker } = require('./helpers');

const player = new AudioPlayer();
const logs = [];
player.setLoggerCallback((entry) => logs.push(entry.message));

// Requests the script receives; tests take them one at a time.
const inbox = [];
let waiting = null;
function onRequest(request) {
  if (waiting) {
    const resolve = waiting;
    waiting = null;
    resolve(request);
  } else {
    inbox.push(request);
  }
}
function nextRequest() {
  if (inbox.length) return Promise.resolve(inbox.shift());
  return new Promise((resolve) => { waiting = resolve; });
}

// A plain request with Node's http client; resolves with status, message, headers and body.
function fetch(port, options = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, agent: false, ...options }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({
        status: response.statusCode,
        message: response.statusMessage,
        headers: response.headers,
        body: Buffer.concat(chunks),
      }));
    });
    request.on('error', reject);
    request.end(options.body);
  });
}

// Raw bytes to the server; resolves with everything it sends back until it closes.
function rawExchange(port, bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(bytes));
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => resolve(Buffer.concat(chunks).toString('latin1')));
    socket.on('error', reject);
  });
}

function waitForLog(text) {
  return new Promise((resolve) => {
    const timer = setInterval(() => {
      if (logs.some((line) => line.includes(text))) {
        clearInterval(timer);
        resolve();
      }
    }, 10);
  });
}

let port;

test('without a request function every request is answered 500 with an empty body', async () => {
  [, port] = await callWorker(player, 'httpStart', 0);
  assert.ok(port > 0);
  const response = await fetch(port, { path: '/anything' });
  assert.strictEqual(response.status, 500);
  assert.strictEqual(response.message, 'NOT OK');
  assert.strictEqual(response.body.length, 0);
});

test('httpStart again with another port keeps and reports the first port', async () => {
  const [error, again] = await callWorker(player, 'httpStart', port + 1);
  assert.strictEqual(error, null);
  assert.strictEqual(again, port);
  const other = new AudioPlayer();
  const [, third] = await callWorker(other, 'httpStart', 1);
  assert.strictEqual(third, port);
});

test('the five methods reach the script with their fields; other methods do not', async () => {
  player.httpSetRequestReceivedCallback(onRequest);
  for (const method of ['GET', 'POST', 'PUT', 'DELETE', 'OPTIONS']) {
    const pending = fetch(port, { method, path: '/some/path?a=1&b=?2', headers: { 'X-Custom': 'Value' }, body: method === 'POST' ? 'payload' : undefined });
    const request = await nextRequest();
    assert.strictEqual(request.method, method.toLowerCase());
    assert.strictEqual(request.path, '/some/path');
    assert.strictEqual(request.query, 'a=1&b=?2');
    assert.strictEqual(request.headers['x-custom'], 'Value');
    assert.strictEqual(request.remoteAddress, '127.0.0.1', 'an IPv4-mapped client is printed dotted');
    assert.ok(Number.isInteger(request.id) && request.id > 0);
    await callWorker(player, 'httpCompleteRequest', request.id, 200, { 'X-Method': method }, 'done', false, null);
    const response = await pending;
    assert.strictEqual(response.status, 200);
    assert.strictEqual(response.message, 'OK');
    assert.strictEqual(response.headers['x-method'], method);
    assert.strictEqual(response.body.toString(), 'done');
  }
  for (const method of ['PATCH', 'HEAD']) {
    const response = await fetch(port, { method, path: '/' });
    assert.strictEqual(response.status, 405, method);
  }
  assert.strictEqual(inbox.length, 0);
});

test('request ids count up and a client over IPv6 shows its full address', async () => {
  const first = fetch(port, { path: '/one' });
  const a = await nextRequest();
  const second = fetch(port, { path: '/two', host: '::1' });
  const b = await nextRequest();
  assert.strictEqual(b.id, a.id + 1);
  assert.strictEqual(b.remoteAddress, '0000:0000:0000:0000:0000:0000:0000:0001');
  await callWorker(player, 'httpCompleteRequest', a.id, 404, { 'Content-Type': 'text/plain' }, 'no such thing', false, null);
  await callWorker(player, 'httpCompleteRequest', b.id, 200, {}, '', false, null);
  const missing = await first;
  assert.strictEqual(missing.status, 404);
  assert.strictEqual(missing.message, 'NOT OK');
  assert.strictEqual(missing.body.toString(), 'no such thing');
  assert.strictEqual((await second).status, 200);
});

test('request headers arrive lower-cased in the order the client sent them, repeats joined', async () => {
  const answer = rawExchange(port, 'GET /order HTTP/1.1\r\nZeta: 1\r\nHost: x\r\nAlpha: 2\r\nMiddle: 3\r\nALPHA: 4\r\nConnection: close\r\n\r\n');
  const request = await nextRequest();
  assert.deepStrictEqual(Object.keys(request), ['id', 'method', 'path', 'query', 'remoteAddress', 'headers']);
  assert.deepStrictEqual(Object.entries(request.headers),
    [['zeta', '1'], ['host', 'x'], ['alpha', '2, 4'], ['middle', '3'], ['connection', 'close']]);
  await callWorker(player, 'httpCompleteRequest', request.id, 200, {}, '', false, null);
  assert.match(await answer, /^HTTP\/1.1 200 OK\r\n/);
});

test('many clients at once: each request reaches the script once and gets its own answer', async () => {
  const ids = new Set();
  player.httpSetRequestReceivedCallback((request) => {
    assert.ok(!ids.has(request.id));
    ids.add(request.id);
    player.httpCompleteRequest(request.id, 200, {}, request.path, false, null, () => {});
  });
  const clients = 64;
  const rounds = 3;
  // Each client sends its next request once the answer to the last one is in, as keep-alive clients do.
  const bodies = await Promise.all(Array.from({ length: clients }, (_, i) => new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const heard = [];
    let data = '';
    const ask = () => socket.write(`GET /c${i}/r${heard.length} HTTP/1.1\r\nHost: x\r\n\r\n`);
    socket.on('connect', ask);
    socket.on('data', (chunk) => {
      data += chunk.toString('latin1');
      const headEnd = data.indexOf('\r\n\r\n') + 4;
      if (headEnd < 4) return;
      assert.match(data, /^HTTP\/1.1 200 OK\r\n/);
      const end = headEnd + Number(data.slice(0, headEnd).match(/Content-Length: (\d+)\r\n/)[1]);
      if (data.length < end) return;
      heard.push(data.slice(headEnd, end));
      data = data.slice(end);
      if (heard.length < rounds) {
        ask();
      } else {
        socket.destroy();
        resolve(heard);
      }
    });
    socket.on('error', reject);
  })));
  player.httpSetRequestReceivedCallback(onRequest);
  bodies.forEach((heard, i) => assert.deepStrictEqual(heard, Array.from({ length: rounds }, (_, r) => `/c${i}/r${r}`)));
  assert.strictEqual(ids.size, clients * rounds);
});

test('keep-open, then chunks, then empty data make one chunked response', async () => {
  const pending = fetch(port, { path: '/stream' });
  const request = await nextRequest();
  await callWorker(player, 'httpCompleteRequest', request.id, 200, { 'Content-Type': 'text/plain' }, 'one,', true, null);
  assert.deepStrictEqual(await callWorker(player, 'httpSendData', request.id, 'two,'), [null, true]);
  assert.deepStrictEqual(await callWorker(player, 'httpSendData', request.id, 'three'), [null, true]);
  assert.deepStrictEqual(await callWorker(player, 'httpSendData', request.id, ''), [null, true]);
  const response = await pending;
  assert.strictEqual(response.headers['transfer-encoding'], 'chunked');
  assert.strictEqual(response.body.toString(), 'one,two,three');
  // The request is gone now; so is any id never handed out.
  assert.deepStrictEqual(await callWorker(player, 'httpSendData', request.id, 'late'), [null, false]);
  assert.deepStrictEqual(await callWorker(player, 'httpSendData', 999999, 'x'), [null, false]);
  assert.deepStrictEqual(await callWorker(player, 'httpSendFile', 999999, {}, '/etc/hostname'), [null, true]);
});

test('a chunked answer to a client that left reports false', async () => {
  const socket = net.connect(port, '127.0.0.1', () => socket.write('GET /leaving HTTP/1.1\r\nHost: x\r\n\r\n'));
  const request = await nextRequest();
  await callWorker(player, 'httpCompleteRequest', request.id, 200, {}, 'first', true, null);
  socket.destroy();
  let sent = true;
  while (sent) [, sent] = await callWorker(player, 'httpSendData', request.id, 'more');
  assert.strictEqual(sent, false);
});

test('malformed and oversized requests get an error answer and the server goes on', async () => {
  const cases = [
    ['GARBAGE\r\n\r\n', 400],
    ['GET / HTTP/1.1\r\nNo colon here\r\n\r\n', 400],
    [`GET / HTTP/1.1\r\nX-Big: ${'a'.repeat(20000)}\r\n\r\n`, 431],
    [`POST / HTTP/1.1\r\nContent-Length: ${2 * 1024 * 1024}\r\n\r\n`, 413],
  ];
  for (const [bytes, status] of cases) {
    const answer = await rawExchange(port, bytes);
    assert.match(answer, new RegExp(`^HTTP/1.1 ${status} `), bytes.slice(0, 30));
  }
  const pending = fetch(port, { path: '/after' });
  const request = await nextRequest();
  await callWorker(player, 'httpCompleteRequest', request.id, 200, {}, 'still here', false, null);
  assert.strictEqual((await pending).body.toString(), 'still here');
});

test('files: a missing one is 404 with the HTML body, a big one arrives whole under back-pressure', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-http-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));

  const missing = fetch(port, { path: '/missing' });
  let request = await nextRequest();
  await callWorker(player, 'httpSendFile', request.id, {}, path.join(dir, 'nope.bin'));
  const notFound = await missing;
  assert.strictEqual(notFound.status, 404);
  assert.strictEqual(notFound.message, 'Not Found');
  assert.strictEqual(notFound.headers['content-type'], 'text/html; charset=utf-8');
  assert.strictEqual(notFound.body.toString(), '<b>404 Not Found</b>');

  const size = 48 * 1024 * 1024 + 17;
  const content = crypto.randomBytes(size);
  const file = path.join(dir, 'big.bin');
  fs.writeFileSync(file, content);
  const digest = crypto.createHash('sha256').update(content).digest('hex');

  logs.length = 0;
  const rssBefore = process.memoryUsage().rss;
  const received = new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/big', agent: false }, (response) => {
      response.pause(); // a client that does not read yet
      const hash = crypto.createHash('sha256');
      let bytes = 0;
      setTimeout(() => {
        // Held up by the client, the engine has read only a bounded part of the file.
        assert.ok(!logs.some((line) => line.includes('Http: Done reading file data.')));
        assert.ok(process.memoryUsage().rss - rssBefore < 24 * 1024 * 1024);
        response.on('data', (chunk) => { hash.update(chunk); bytes += chunk.length; });
        response.on('end', () => resolve({ response, bytes, digest: hash.digest('hex') }));
        response.resume();
      }, 500);
    });
    req.on('error', reject);
  });
  request = await nextRequest();
  await callWorker(player, 'httpSendFile', request.id, { 'X-Name': 'big' }, file);
  const got = await received;
  assert.strictEqual(got.response.headers['content-length'], String(size));
  assert.strictEqual(got.response.headers['content-type'], 'application/octet-stream');
  assert.strictEqual(got.response.headers['x-name'], 'big');
  assert.strictEqual(got.bytes, size);
  assert.strictEqual(got.digest, digest);
  await waitForLog(`Http: Streaming file ${request.id} is complete.`);

  // A client that leaves mid-file frees its streamer and the file.
  logs.length = 0;
  const socket = net.connect(port, '127.0.0.1', () => socket.write('GET /leave HTTP/1.1\r\nHost: x\r\n\r\n'));
  request = await nextRequest();
  await callWorker(player, 'httpSendFile', request.id, {}, file);
  await new Promise((resolve) => socket.once('data', resolve));
  socket.destroy();
  await waitForLog('Http: Aborting streaming file.');
  await waitForLog('Http: Destroying file streamer.');
  await waitForLog(`Http: Streaming file ${request.id} is complete.`);
});

test('httpStop returns with connections open, and a restart serves again', async () => {
  const idle = net.connect(port, '127.0.0.1');
  await new Promise((resolve) => idle.once('connect', resolve));
  const closed = new Promise((resolve) => idle.once('close', resolve));
  const pending = fetch(port, { path: '/never-answered' }).catch((error) => error);
  const request = await nextRequest();
  const [stopError] = await callWorker(player, 'httpStop');
  assert.strictEqual(stopError, null);
  await closed;
  assert.ok((await pending) instanceof Error);
  // Answers for requests of the stopped server go nowhere, harmlessly.
  await callWorker(player, 'httpCompleteRequest', request.id, 200, {}, 'late', false, null);

  [, port] = await callWorker(player, 'httpStart', 0);
  assert.ok(port > 0);
  const again = fetch(port, { path: '/again' });
  const next = await nextRequest();
  assert.ok(next.id > request.id);
  await callWorker(player, 'httpCompleteRequest', next.id, 200, {}, 'back', false, null);
  assert.strictEqual((await again).body.toString(), 'back');
});

test('a port in use gives -1, Destroy stops the server', async () => {
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(0, resolve));
  await callWorker(player, 'httpStop');
  const [, failed] = await callWorker(player, 'httpStart', blocker.address().port);
  assert.strictEqual(failed, -1);
  blocker.close();

  [, port] = await callWorker(player, 'httpStart', 0);
  player.Destroy();
  await assert.rejects(fetch(port, { path: '/' }));
});
