'use strict';
// The zone service under systemd: its unit as systemd reads it, the command line it builds from the
// settings (names with spaces included), readiness and watchdog pings on a real notify socket, and
// readiness that does not wait for the music folder to be read.
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { test } = require('node:test');
const { ParseOptions } = require('../lib/options');
const { SystemdNotifier } = require('../lib/systemd');
const log = require('../lib/log');
const { NotifySocket } = require('./notify-socket');
const { MakeAlbum } = require('./album');
const { ParseUnit, EnvironmentOf, ExpandCommand } = require('./unit-file');
const peers = require('./peers');

const { TempDir } = peers;

const UNIT_FILE = path.join(__dirname, '..', 'systemd', 'norvale-zone.service');

function Unit() {
  return ParseUnit(fs.readFileSync(UNIT_FILE, 'utf8'));
}

test('unit: systemd-analyze verify accepts it', (t) => {
  const probe = spawnSync('systemd-analyze', ['--version'], { encoding: 'utf8' });
  if (probe.error || probe.status !== 0) return t.skip('systemd-analyze does not run here');
  // verify needs the program of ExecStart to exist; the checkout's place differs on a test machine.
  const dir = TempDir('norvale-unit');
  try {
    const copy = path.join(dir, 'norvale-zone.service');
    fs.copyFileSync(UNIT_FILE, copy);
    const result = spawnSync('systemd-analyze', ['verify', '--man=no', copy], { encoding: 'utf8' });
    if (/Failed to (initialize|connect)|Operation not permitted/.test(result.stderr) && result.status !== 0) {
      return t.skip(`systemd-analyze verify cannot run here: ${result.stderr.trim()}`);
    }
    const own = result.stderr.split('\n').filter((line) => line.includes('norvale-zone.service'));
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(own, [], 'no complaint about the unit');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('unit: the command line expands as systemd expands it', () => {
  const cases = [
    ['a "b c" \'d e\' f\\ g', { }, ['a', 'b c', 'd e', 'f g']],
    ['p $X', { X: 'one  two three' }, ['p', 'one', 'two', 'three']],
    ['p "$X"', { X: 'one two' }, ['p', 'one', 'two']],
    ['p ${X}', { X: 'one two' }, ['p', 'one two']],
    ['p a${X}b a$Xb', { X: 'one two' }, ['p', 'aone twob', 'a$Xb']],
    ['-p $UNSET ${UNSET}', {}, ['p', '']],
  ];
  for (const [line, env, argv] of cases) assert.deepEqual(ExpandCommand(line, env), argv, line);
});

test('unit: a zone name and a music folder with spaces stay one argument each', () => {
  const service = Unit().Service;
  assert.equal(service.ExecStart.length, 1);
  const defaults = EnvironmentOf(service.Environment);
  const line = service.ExecStart[0];
  const cases = [
    [{}, ['--zone', 'Hugo2X', '/srv/music']],
    [{ NORVALE_ZONE: 'Living Room', NORVALE_MUSIC: '/srv/Music Library/Jazz & Blues' },
      ['--zone', 'Living Room', '/srv/Music Library/Jazz & Blues']],
    [{ NORVALE_ZONE: ' Kitchen  Left ', NORVALE_HOME: '/opt/nor vale' }, ['--zone', ' Kitchen  Left ', '/srv/music']],
  ];
  for (const [settings, expected] of cases) {
    const env = { ...defaults, ...settings };
    const argv = ExpandCommand(line, env);
    assert.equal(argv[0], '/usr/bin/node');
    assert.equal(argv[1], path.join(env.NORVALE_HOME, 'appliance', 'zone-service.js'));
    assert.deepEqual(argv.slice(2), expected, JSON.stringify(settings));
    const options = ParseOptions(argv.slice(2), {});
    assert.deepEqual([options.zone, options.music], [expected[1], expected[2]]);
  }
});

test('notifier: READY=1 always, pings only for a watchdog meant for this process', async () => {
  const dir = TempDir('norvale-notify');
  const lines = [];
  log.setSink((line) => lines.push(line));
  try {
    const socketPath = path.join(dir, 'notify');
    const cases = [
      { env: {}, pingMs: 0, ready: false },
      { env: { NOTIFY_SOCKET: socketPath }, pingMs: 0, ready: true },
      { env: { NOTIFY_SOCKET: socketPath, WATCHDOG_USEC: '400000' }, pingMs: 200, ready: true },
      { env: { NOTIFY_SOCKET: socketPath, WATCHDOG_USEC: '400000', WATCHDOG_PID: String(process.pid) }, pingMs: 200, ready: true },
      { env: { NOTIFY_SOCKET: socketPath, WATCHDOG_USEC: '400000', WATCHDOG_PID: '1' }, pingMs: 0, ready: true },
      { env: { NOTIFY_SOCKET: socketPath, WATCHDOG_USEC: 'soon' }, pingMs: 0, ready: true },
      { env: { NOTIFY_SOCKET: path.join(dir, 'nobody') }, pingMs: 0, ready: false },
    ];
    for (const { env, pingMs, ready } of cases) {
      const socket = new NotifySocket(socketPath);
      const notifier = new SystemdNotifier(env);
      const name = JSON.stringify(env);
      try {
        assert.equal(notifier.pingMs, pingMs, name);
        assert.equal(await notifier.ready(), ready, name);
        if (pingMs) await peers.WaitFor(() => socket.count('WATCHDOG=1') >= 3, 10000, `pings for ${name}`);
        else await peers.Sleep(300);
        await notifier.stopping();
        const expected = env.NOTIFY_SOCKET === socketPath ? ['READY=1', 'STOPPING=1'] : [];
        if (expected.length) await peers.WaitFor(() => socket.count('STOPPING=1'), 10000, `STOPPING=1 for ${name}`);
        assert.deepEqual(socket.texts().filter((t) => t !== 'WATCHDOG=1'), expected, name);
        if (!pingMs) assert.equal(socket.count('WATCHDOG=1'), 0, name);
      } finally {
        await notifier.stopping();
        socket.close();
        fs.rmSync(socketPath, { force: true });
      }
    }
    assert.equal(lines.filter((l) => /WARN .*Systemd: notification not sent/.test(l)).length, 1,
      'a missing socket is reported once');
  } finally {
    log.setSink((line) => process.stderr.write(`${line}\n`));
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('service: READY=1 and watchdog pings come from its own process, STOPPING=1 on SIGTERM', async () => {
  const dir = TempDir('norvale-notify-service');
  const socket = new NotifySocket(path.join(dir, 'notify'));
  // A stand-in systemd-notify writes down any call: the service must not need a helper process.
  const bin = path.join(dir, 'bin');
  const called = path.join(dir, 'systemd-notify-called');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'systemd-notify'), `#!/bin/sh\necho "$*" >> '${called}'\n`, { mode: 0o755 });
  const music = path.join(dir, 'music');
  fs.mkdirSync(music);
  const zone = peers.StartZoneService(dir, {
    brokerPort: await peers.FreePort(), music,
    env: { NOTIFY_SOCKET: socket.path, WATCHDOG_USEC: '600000', PATH: `${bin}:${process.env.PATH}` },
  });
  try {
    await peers.WaitFor(() => socket.count('READY=1') === 1, 30000, 'READY=1');
    await peers.WaitFor(() => socket.count('WATCHDOG=1') >= 4, 30000, 'watchdog pings');
    await zone.stop('SIGTERM');
    assert.deepEqual(await zone.exited, { code: 0, signal: null });
    await peers.WaitFor(() => socket.count('STOPPING=1'), 10000, 'STOPPING=1');
    assert.equal(socket.texts().filter((t) => t !== 'WATCHDOG=1').join(' '), 'READY=1 STOPPING=1');
    assert.match(zone.output, /Systemd: watchdog ping every 300 ms/);
    assert.equal(fs.existsSync(called), false, 'systemd-notify was not run');
  } finally {
    await zone.stop('SIGKILL');
    socket.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('service: READY=1 as soon as the index is open; the zone starts with the first album; a restart reads nothing', async () => {
  const dir = TempDir('norvale-ready-library');
  const socket = new NotifySocket(path.join(dir, 'notify'));
  const source = MakeAlbum(path.join(dir, 'source'), { tracks: 3, seconds: 1, extras: false });
  const music = path.join(dir, 'music');
  const ALBUMS = 40;
  for (let a = 1; a <= ALBUMS; a++) {
    const folder = path.join(music, `album-${String(a).padStart(2, '0')}`);
    fs.mkdirSync(folder, { recursive: true });
    for (const { file } of source.tracks) fs.copyFileSync(file, path.join(folder, path.basename(file)));
  }
  const start = async () => {
    const zone = peers.StartZoneService(dir, {
      brokerPort: await peers.FreePort(), music, args: ['--paused'], env: { NOTIFY_SOCKET: socket.path },
    });
    await peers.WaitFor(() => socket.count('READY=1') === 1, 30000, 'READY=1');
    return zone;
  };
  const indexed = /Library: (\d+) tracks in ".*" \((\d+) music files, (\d+) read/;
  try {
    let zone = await start();
    // The folder is read after systemd was told, and the zone does not wait for all of it to start.
    await zone.waitForOutput(indexed, { timeoutMs: 120000 });
    assert.ok(zone.output.indexOf('Systemd: ready') < zone.output.search(indexed), zone.output);
    assert.deepEqual(indexed.exec(zone.output).slice(1).map(Number), [ALBUMS * 3, ALBUMS * 3, ALBUMS * 3]);
    await zone.waitForOutput(/ZonePlayer: track \S+ ".*\/album-\d+\/01-song\.flac" \(paused\)/);
    assert.ok(fs.existsSync(path.join(dir, 'home', '.local', 'state', 'norvale-zone', 'library.db')));
    await zone.stop('SIGTERM');

    socket.messages.length = 0;
    zone = await start();
    await zone.waitForOutput(indexed, { timeoutMs: 60000 });
    assert.deepEqual(indexed.exec(zone.output).slice(1).map(Number), [ALBUMS * 3, ALBUMS * 3, 0]);
    // On an index that holds the folder, the first album plays at once.
    await zone.waitForOutput(/ZonePlayer: track \S+ ".*\/album-01\/01-song\.flac" \(paused\)/);
    await zone.stop('SIGTERM');
    assert.deepEqual(await zone.exited, { code: 0, signal: null });
  } finally {
    socket.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
