'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { AudioPlayer, callWorker } = require('./helpers');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-filelog-'));
const base = path.join(dir, 'engine');
const player = new AudioPlayer();
const LINE = /^[A-Z][a-z]{2} \d{2}, \d{4} \d{2}:\d{2}:\d{2}\.\d{3} \[(.{8,})\] (\S+) - (.*)$/;

test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

// Rotation renames the live file before opening the next one, so a poll may find none for a moment.
function lines(file) {
  try {
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean);
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
}

// The file is written on the engine's own thread: poll until the marker line is there.
async function waitForLine(file, marker) {
  for (;;) {
    const found = lines(file).find((l) => l.includes(marker));
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

test('the file log names levels and tags and redacts credentials', async () => {
  fs.writeFileSync(`${base}.log`, 'previous run\n');
  player.initializeFileLogging(base);
  player.initializeFileLogging(path.join(dir, 'other'));
  const cases = [
    [0, 'e', 'ERROR'], [1, 'w', 'WARNING'], [2, 'i', 'INFO'], [3, 'd', 'DEBUG'], [7, 'x', '?'],
  ];
  for (const [level, text] of cases) player.sendLog(level, `level ${text}`);
  player.sendLog(2, 'GET /a?X-Vorn-Token=abc123&b=2');
  player.sendLog(2, 'login(password%%3Dsecret)'); // the text is a format: %% is one percent sign
  player.sendLog(2, 'accessToken=with spaces');
  player.sendLog(2, 'Password=kept, token: kept');
  player.onNetworkChanged(3); // an engine message: the thread column instead of a tag
  player.sendLog(2, 'marker 1');
  await waitForLine(`${base}.log`, 'marker 1');

  assert.deepStrictEqual(lines(`${base}.1.log`), ['previous run']);
  assert.ok(!fs.existsSync(path.join(dir, 'other.log')));
  const parsed = lines(`${base}.log`).map((l) => {
    const match = LINE.exec(l);
    assert.ok(match, l);
    return { column: match[1], level: match[2], message: match[3] };
  });
  const byMessage = (m) => parsed.find((p) => p.message === m);
  for (const [, text, name] of cases) {
    const entry = byMessage(`level ${text}`);
    assert.ok(entry, text);
    assert.strictEqual(entry.level, name);
    assert.strictEqual(entry.column, 'Javascript');
  }
  assert.ok(byMessage('GET /a?X-Vorn-Token=<token>&b=2'));
  assert.ok(byMessage('login(password=<token>)'));
  assert.ok(byMessage('accessToken=<token>'));
  assert.ok(byMessage('Password=kept, token: kept'));
  const engine = byMessage('BASS: Network switched to 3.');
  assert.ok(engine);
  assert.match(engine.column, /^0x[0-9a-f]{8}$/);
});

test('the script log function gets messages before redaction', async () => {
  const message = await new Promise((resolve) => {
    player.setLoggerCallback((e) => { if (e.message.startsWith('unredacted')) resolve(e.message); });
    player.sendLog(2, 'unredacted token=abc');
  });
  assert.strictEqual(message, 'unredacted token=abc');
  player.setLoggerCallback(() => {});
});

test('the file log rotates at 5 MiB and keeps five older files', async () => {
  const filler = 'f'.repeat(1000);
  // About 1.05 KB a line: 30,000 lines fill six files.
  for (let i = 0; i < 30000; i++) player.sendLog(3, `${i} ${filler}`);
  player.sendLog(2, 'marker 2');
  await waitForLine(`${base}.log`, 'marker 2');
  await callWorker(player, 'getState');
  for (let n = 1; n <= 5; n++) {
    const size = fs.statSync(`${base}.${n}.log`).size;
    assert.ok(size >= 5242880 && size < 5242880 + 2000, `file ${n} has ${size} bytes`);
  }
  assert.ok(!fs.existsSync(`${base}.6.log`));
  // The newest older file ends right before the first line of the current file.
  const lastOld = lines(`${base}.1.log`).at(-1);
  const firstNew = lines(`${base}.log`)[0];
  const number = (line) => Number(LINE.exec(line)[3].split(' ')[0]);
  assert.strictEqual(number(firstNew), number(lastOld) + 1);
});
