'use strict';
// The zone service under systemd: its unit as systemd reads it, and the command line it builds from the
// settings, names with spaces included.
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { test } = require('node:test');
const { ParseOptions } = require('../lib/options');
const { ParseUnit, EnvironmentOf, ExpandCommand } = require('./unit-file');
const { TempDir } = require('./peers');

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
