'use strict';
// The zone service under systemd: its unit as systemd reads it, the command line it builds from the
// settings (names with spaces included), and readiness and watchdog pings on a real notify socket.
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { test } = require('node:test');
const { ParseOptions } = require('../lib/options');
const { SystemdNotifier } = require('../lib/systemd');
const log = require('../lib/log');
const { NotifySocket } = require('./notify-socket');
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
