'use strict';
// Real peers for playback tests: media made with ffmpeg, a JACK server on the dummy driver (paced in
// real time) under a private name, and an ALSA configuration whose default PCM writes what it is
// given to a file (exact capture, not paced).
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.join(__dirname, '..', '..');
const mediaDir = path.join(root, 'build', 'test-media');

// A file made once per build tree: `args` are ffmpeg's input and encoding options, the name says
// what it holds. Generated with a lavfi source so no media is checked in.
function makeMedia(name, args) {
  fs.mkdirSync(mediaDir, { recursive: true });
  const file = path.join(mediaDir, name);
  if (fs.existsSync(file)) return file;
  const partial = `${file}.partial${path.extname(name)}`;
  const result = spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', ...args, partial]);
  if (result.status !== 0) throw new Error(`ffmpeg failed for ${name}: ${result.stderr}`);
  fs.renameSync(partial, file);
  return file;
}

// A tone of `seconds` at `frequency` Hz, 44.1 kHz stereo, in the container the name's extension says.
function makeTone(name, seconds, frequency = 440, extra = []) {
  return makeMedia(name, ['-f', 'lavfi', '-i', `sine=frequency=${frequency}:sample_rate=44100:duration=${seconds}`,
    '-ac', '2', ...extra]);
}

// Samples of a decode as 32-bit float, interleaved, at the file's own rate and channels.
function decodeToFloat(file) {
  const result = spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-'],
    { maxBuffer: 512 * 1024 * 1024 });
  if (result.status !== 0) throw new Error(`ffmpeg could not decode ${file}: ${result.stderr}`);
  return new Float32Array(result.stdout.buffer, result.stdout.byteOffset, result.stdout.length / 4);
}

function readFloatFile(file) {
  const bytes = fs.readFileSync(file);
  return new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
}

// An ALSA configuration whose default PCM captures raw float samples into `captureFile`. Set the
// returned value as ALSA_CONFIG_PATH before the engine opens its device.
function captureAlsaConfig(captureFile) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-alsa-'));
  const conf = path.join(dir, 'asound.conf');
  fs.writeFileSync(conf, [
    'pcm.!default {',
    '  type file',
    '  slave.pcm "null"',
    `  file "${captureFile}"`,
    '  format "raw"',
    '  hint.description "Capture to a file (tests)"',
    '}',
    '',
  ].join('\n'));
  return `/usr/share/alsa/alsa.conf:${conf}`;
}

// jackd with the dummy driver under a private server name. Set JACK_DEFAULT_SERVER (done here) and
// TESSARA_JACK before the engine starts so it takes the JACK route to this server.
async function startJack({ rate = 48000, period = 256 } = {}) {
  // One fixed name per test file: a killed server leaves its slot in JACK's small registry, and only
  // a later server of the same name reclaims it.
  const name = `tolvar-${path.basename(process.argv[1] || 'test', '.js')}`;
  const child = spawn('jackd', ['--no-realtime', '-n', name, '-d', 'dummy', '-r', String(rate), '-p', String(period)],
    { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, JACK_NO_AUDIO_RESERVATION: '1' } });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  // A server left running holds one of JACK's few server slots: end it with this process.
  const killServer = () => { if (child.exitCode === null) child.kill('SIGKILL'); };
  process.on('exit', killServer);
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.once(signal, () => {
      killServer();
      process.exit(1);
    });
  }
  const deadline = Date.now() + 10000;
  for (;;) {
    const probe = spawnSync('jack_lsp', ['-s', name], { encoding: 'utf8' });
    if (probe.status === 0 && probe.stdout.includes('system:')) break;
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`jackd did not start: ${stderr}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  process.env.JACK_DEFAULT_SERVER = name;
  return {
    name,
    pid: child.pid,
    ports() {
      return spawnSync('jack_lsp', ['-s', name], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
    },
    stop() {
      return new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
        setTimeout(() => { if (child.exitCode === null) child.kill('SIGKILL'); }, 3000).unref();
      });
    },
  };
}

module.exports = { makeMedia, makeTone, decodeToFloat, readFloatFile, captureAlsaConfig, startJack, mediaDir };
