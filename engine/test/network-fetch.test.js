'use strict';
// The script's own HTTP requests through the engine, against a loopback HTTP fixture.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { AudioPlayer, callWorker } = require('./helpers');

const player = new AudioPlayer();
const logs = [];
player.setLoggerCallback((entry) => logs.push(entry.message));

const progress = new Map();
const messages = new Map();
const completions = new Map();
const completionWaiters = new Map();
player.networkSetRequestCallbacks(
  (event) => progress.set(event.id, [...(progress.get(event.id) || []), event]),
  (event) => {
    completions.set(event.id, event);
    const resolve = completionWaiters.get(event.id);
    if (resolve) resolve(event);
  },
  (event) => messages.set(event.id, [...(messages.get(event.id) || []), event]),
);

function completion(id) {
  if (completions.has(id)) return Promise.resolve(completions.get(id));
  return new Promise((resolve) => completionWaiters.set(id, resolve));
}

function until(check) {
  return new Promise((resolve) => {
    const timer = setInterval(() => {
      if (check()) {
        clearInterval(timer);
        resolve();
      }
    }, 5);
  });
}

// What the fixture saw of the last request to each path.
const seen = new Map();
const held = [];
const server = http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const url = new URL(request.url, 'http://x');
    seen.set(url.pathname, { method: request.method, headers: request.headers, body: Buffer.concat(chunks).toString() });
    switch (url.pathname) {
      case '/json':
        response.writeHead(200, { 'Content-Type': 'application/json', 'X-Extra': 'yes' });
        response.end('{"ok":true}');
        break;
      case '/missing':
        response.writeHead(404, { 'Content-Type': 'text/plain' });
        response.end('nothing here');
        break;
      case '/redirect':
        response.writeHead(302, { Location: '/json' });
        response.end();
        break;
      case '/binary':
        response.writeHead(200);
        response.end(Buffer.from([0x00, 0xff, 0xc3, 0x41, 0x42]));
        break;
      case '/events':
        response.writeHead(200, { 'Content-Type': 'text/event-stream' });
        response.write(': welcome\n');
        held.push(response);
        break;
      case '/download':
        response.writeHead(200, { 'Content-Length': 3 * 65536 });
        response.end(Buffer.alloc(3 * 65536, 7));
        break;
      case '/stall':
        // Part of the body, then silence until the client gives up.
        response.writeHead(200, { 'Content-Length': 10 * 1024 * 1024 });
        response.write(Buffer.alloc(256 * 1024, 1));
        held.push(response);
        break;
      default:
        response.writeHead(200);
        response.end(`echo ${request.method}`);
    }
  });
});

let base;
let dir;
test.before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-fetch-'));
});
test.after(() => {
  held.forEach((response) => response.destroy());
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('answers, redirects and error bodies complete with status, headers and data', async () => {
  const [error] = await callWorker(player, 'networkFetch', 1, 'GET', `${base}/json`, {});
  assert.strictEqual(error, null);
  const ok = await completion(1);
  assert.deepStrictEqual(Object.keys(ok), ['id', 'status', 'statusText', 'bytesWritten', 'data', 'headers']);
  assert.strictEqual(ok.status, 200);
  assert.strictEqual(ok.statusText, '');
  assert.strictEqual(ok.data, '{"ok":true}');
  assert.strictEqual(ok.bytesWritten, 11);
  assert.strictEqual(ok.headers['x-extra'], 'yes');
  assert.strictEqual(ok.headers['content-type'], 'application/json');
  assert.strictEqual(seen.get('/json').headers['user-agent'], 'TOLVAR/2.1');

  await callWorker(player, 'networkFetch', 2, 'GET', `${base}/missing`, {});
  const missing = await completion(2);
  assert.strictEqual(missing.status, 404);
  assert.strictEqual(missing.data, 'nothing here');

  await callWorker(player, 'networkFetch', 3, 'GET', `${base}/redirect`, {});
  const redirected = await completion(3);
  assert.strictEqual(redirected.status, 200);
  assert.strictEqual(redirected.data, '{"ok":true}');
});

test('a refused connection completes with a negative status and the library text', async () => {
  const closed = http.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const { port } = closed.address();
  await new Promise((resolve) => closed.close(resolve));
  await callWorker(player, 'networkFetch', 4, 'GET', `http://127.0.0.1:${port}/`, { timeout: 500 });
  const refused = await completion(4);
  assert.strictEqual(refused.status, -7);
  assert.ok(refused.statusText.length > 0);
});

test('bodies, data files, headers and offsets reach the server', async () => {
  await callWorker(player, 'networkFetch', 5, 'POST', `${base}/post`, { data: 'a=1', headers: { 'X-Token-Like': 'v', 'X-Num': 5 } });
  assert.strictEqual((await completion(5)).data, 'echo POST');
  assert.strictEqual(seen.get('/post').body, 'a=1');
  assert.strictEqual(seen.get('/post').headers['x-num'], '5');

  const bodyFile = path.join(dir, 'body.txt');
  fs.writeFileSync(bodyFile, 'from a file');
  await callWorker(player, 'networkFetch', 6, 'PUT', `${base}/put`, { data: 'ignored', dataFile: bodyFile });
  assert.strictEqual((await completion(6)).data, 'echo PUT');
  assert.strictEqual(seen.get('/put').body, 'from a file');

  await callWorker(player, 'networkFetch', 7, 'GET', `${base}/ranged`, { offset: 1000 });
  await completion(7);
  assert.strictEqual(seen.get('/ranged').headers.range, 'bytes=1000-');

  // Numbers out of range are clamped, not turned into nonsense.
  await callWorker(player, 'networkFetch', 70, 'GET', `${base}/ranged`, { offset: 1e300, timeout: Infinity });
  await completion(70);
  assert.strictEqual(seen.get('/ranged').headers.range, `bytes=${2 ** 53}-`);
});

test('text bodies are made valid UTF-8, arraybuffer bodies are kept as they are', async () => {
  await callWorker(player, 'networkFetch', 8, 'GET', `${base}/binary`, {});
  assert.strictEqual((await completion(8)).data, '????B'); // NUL, a stray byte, and a sequence cut short by 'A'
  await callWorker(player, 'networkFetch', 9, 'GET', `${base}/binary`, { responseType: 'arraybuffer' });
  const binary = await completion(9);
  assert.ok(binary.data instanceof ArrayBuffer);
  assert.deepStrictEqual([...new Uint8Array(binary.data)], [0x00, 0xff, 0xc3, 0x41, 0x42]);
});

test('an EventSource stream opening with a comment gives a ping, then its messages', async () => {
  await callWorker(player, 'networkFetch', 10, 'GET', `${base}/events`, { eventSource: true });
  await until(() => (messages.get(10) || []).length === 1);
  assert.deepStrictEqual(messages.get(10).map((m) => [m.event, m.data]), [['ping', '']]);
  assert.deepStrictEqual(Object.keys(messages.get(10)[0]), ['id', 'event', 'data']);
  const stream = held[held.length - 1];
  stream.write('event: update\ndata: {"n":1}\n\n');
  await until(() => messages.get(10).length === 2);
  stream.end('event: update\ndata: {"n":2}\n\n');
  await completion(10);
  assert.deepStrictEqual(messages.get(10).slice(1).map((m) => [m.event, m.data]), [['update', '{"n":1}'], ['update', '{"n":2}']]);
});

test('downloads go to a temporary file that is renamed on success and deleted when cancelled', async () => {
  const target = path.join(dir, 'sub', 'dl.bin');
  await callWorker(player, 'networkFetch', 11, 'GET', `${base}/download`, { file: target, progress: true });
  const done = await completion(11);
  assert.strictEqual(done.status, 200);
  assert.strictEqual(done.bytesWritten, 3 * 65536);
  assert.strictEqual(done.data, '');
  assert.deepStrictEqual(fs.readFileSync(target), Buffer.alloc(3 * 65536, 7));
  assert.ok(!fs.existsSync(`${target}-downloading-11`));
  assert.deepStrictEqual(Object.keys(progress.get(11)[0]), ['id', 'downloaded', 'total']);
  assert.strictEqual(progress.get(11)[0].downloaded, 0);
  assert.strictEqual(progress.get(11)[0].total, 3 * 65536);

  const stalled = path.join(dir, 'stalled.bin');
  await callWorker(player, 'networkFetch', 12, 'GET', `${base}/stall`, { file: stalled, progress: true });
  await until(() => fs.existsSync(`${stalled}-downloading-12`) && progress.has(12));
  await callWorker(player, 'networkCancel', 12);
  const cancelled = await completion(12);
  assert.strictEqual(cancelled.status, -10000);
  assert.strictEqual(cancelled.bytesWritten, 0);
  assert.ok(!fs.existsSync(`${stalled}-downloading-12`));
  assert.ok(!fs.existsSync(stalled));

  // Cancelling an id that is not running does nothing.
  const [error] = await callWorker(player, 'networkCancel', 4242);
  assert.strictEqual(error, null);
  assert.ok(!completions.has(4242));
});

test('a download whose file cannot be created fails instead of pretending', async () => {
  const blocked = path.join(dir, 'plain-file');
  fs.writeFileSync(blocked, 'x');
  await callWorker(player, 'networkFetch', 13, 'GET', `${base}/download`, { file: path.join(blocked, 'below.bin') });
  assert.strictEqual((await completion(13)).status, -10001);
});

test('a download whose final rename fails deletes its temporary file', async () => {
  // A directory in the way: the transfer succeeds, the rename onto the directory cannot.
  const target = path.join(dir, 'taken');
  fs.mkdirSync(target);
  await callWorker(player, 'networkFetch', 17, 'GET', `${base}/download`, { file: target });
  const done = await completion(17);
  assert.strictEqual(done.status, -10001);
  assert.strictEqual(done.bytesWritten, 0);
  assert.ok(!fs.existsSync(`${target}-downloading-17`));
  assert.ok(fs.statSync(target).isDirectory());
});

test('networkInitialize ends running requests; timeline polls are not logged', async () => {
  await callWorker(player, 'networkFetch', 14, 'GET', `${base}/stall`, {});
  await until(() => seen.has('/stall') && logs.some((l) => l.includes('Create request 14')));
  await new Promise((resolve) => setTimeout(resolve, 50));
  await callWorker(player, 'networkInitialize');
  assert.strictEqual((await completion(14)).status, -10000);

  logs.length = 0;
  await callWorker(player, 'networkFetch', 15, 'GET', `${base}/player/timeline/poll?x=1`, {});
  assert.strictEqual((await completion(15)).status, 200);
  await callWorker(player, 'networkFetch', 16, 'GET', `${base}/json`, {});
  await completion(16);
  await until(() => logs.some((l) => l.includes('Completed request 16')));
  assert.ok(!logs.some((l) => l.includes('request 15')));
});
