'use strict';
// The local HTTP server against broken and hostile clients: it keeps answering the others,
// and what the clients held comes back once they are gone.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const { AudioPlayer, callWorker } = require('./helpers');

const player = new AudioPlayer();

// What the script does with each request; tests swap it.
let policy = answer;
const held = [];
function answer(request) {
  const body = request.path === '/big' ? 'x'.repeat(1024 * 1024) : `ok ${request.path}`;
  player.httpCompleteRequest(request.id, 200, {}, body, false, null, () => {});
}
function hold(request) {
  held.push(request);
}
player.httpSetRequestReceivedCallback((request) => policy(request));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(condition, what, limitMs = 20000) {
  const deadline = Date.now() + limitMs;
  while (!(await condition())) {
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

function fetch(port, path) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port, path, agent: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    request.on('error', reject);
  });
}

// A raw client; `received` collects what the server sends.
function connect(port, bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      if (bytes) socket.write(bytes);
      resolve(socket);
    });
    socket.received = '';
    socket.on('data', (chunk) => { socket.received += chunk.toString('latin1'); });
    socket.on('error', () => {});
    socket.once('error', reject);
  });
}

const openDescriptors = () => fs.readdirSync('/proc/self/fd').length;

let port;

test('start', async () => {
  [, port] = await callWorker(player, 'httpStart', 0);
  assert.ok(port > 0);
});

test('requests waiting for the script are capped; gone clients and a stopped server drop theirs', async () => {
  const cap = 256;
  policy = hold;
  const clients = [];
  for (let i = 0; i < cap + 20; ++i)
    clients.push(await connect(port, `GET /wait-${i} HTTP/1.1\r\nHost: x\r\n\r\n`));
  await until(() => held.length === cap, 'the script to hold the capped number of requests');
  await until(() => clients.filter((c) => c.received.startsWith('HTTP/1.1 503 ')).length === 20,
    'the requests beyond the cap to be refused at once');
  assert.strictEqual(held.length, cap);

  // The clients leave: their requests go with them, so new ones reach the script again.
  for (const client of clients) client.destroy();
  policy = answer;
  await until(async () => (await fetch(port, '/after-leaving')).status === 200, 'a new request to be served');
  // Answers for requests whose clients left go nowhere.
  const [, sent] = await callWorker(player, 'httpSendData', held[0].id, 'late');
  assert.strictEqual(sent, false);
  held.length = 0;

  // A full table, then stop and start: the new server serves at once.
  policy = hold;
  const waiting = [];
  for (let i = 0; i < cap; ++i) waiting.push(await connect(port, `GET /stop-${i} HTTP/1.1\r\nHost: x\r\n\r\n`));
  await until(() => held.length === cap, 'the table to fill');
  await callWorker(player, 'httpStop');
  for (const client of waiting) client.destroy();
  [, port] = await callWorker(player, 'httpStart', 0);
  policy = answer;
  const again = await fetch(port, '/after-stop');
  assert.strictEqual(again.status, 200);
  held.length = 0;
});

test('garbage, a thousand connections and clients that never read: others are served, resources come back',
  async () => {
    policy = answer;
    await fetch(port, '/warm-up');
    const descriptorsBefore = openDescriptors();
    const rssBefore = process.memoryUsage().rss;

    // Garbage: each such client gets an error answer or is dropped; the server goes on.
    const garbage = [];
    for (let i = 0; i < 50; ++i) garbage.push(await connect(port, crypto.randomBytes(4096)));
    assert.strictEqual((await fetch(port, '/beside-garbage')).body, 'ok /beside-garbage');

    // A thousand idle connections.
    const idle = [];
    for (let i = 0; i < 1000; ++i) idle.push(await connect(port));
    assert.strictEqual((await fetch(port, '/beside-idle')).body, 'ok /beside-idle');

    // Clients that ask for big answers again and again and never read.
    const deaf = [];
    for (let i = 0; i < 20; ++i) {
      const socket = await connect(port, `GET /big HTTP/1.1\r\nHost: x\r\n\r\n`.repeat(50));
      socket.pause();
      deaf.push(socket);
    }
    await sleep(1000);
    assert.strictEqual((await fetch(port, '/beside-deaf')).body, 'ok /beside-deaf');
    // Each holds at most about one answer on the server, not the fifty it asked for.
    assert.ok(process.memoryUsage().rss - rssBefore < 200 * 1024 * 1024,
      `grew by ${process.memoryUsage().rss - rssBefore} bytes`);

    for (const socket of [...garbage, ...idle, ...deaf]) socket.destroy();
    await until(() => openDescriptors() <= descriptorsBefore + 2, 'the descriptors to be closed');
    assert.strictEqual((await fetch(port, '/after')).body, 'ok /after');
  });

test('stop', async () => {
  await callWorker(player, 'httpStop');
});
