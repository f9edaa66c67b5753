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

// An ALSA configuration whose default PCM is a pipe that appends what it is given to `captureFile`,
// `bytesPerTenth` bytes each tenth of a second: paced about as audio plays, where the null PCM takes
// everything at once. Set the returned value as ALSA_CONFIG_PATH before the engine opens its device.
function pacedCaptureAlsaConfig(captureFile, bytesPerTenth) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-alsa-'));
  fs.writeFileSync(path.join(dir, 'pace.sh'), [
    'while :; do',
    `  head -c ${bytesPerTenth} > "$1.chunk"; [ -s "$1.chunk" ] || break`,
    '  cat "$1.chunk" >> "$1"; sleep 0.1',
    'done',
    '',
  ].join('\n'));
  fs.writeFileSync(path.join(dir, 'asound.conf'), [
    `pcm.!default { type file slave.pcm "null" file "|sh ${path.join(dir, 'pace.sh')} ${captureFile}" format "raw" }`,
    '',
  ].join('\n'));
  // The engine still runs at exit and may write a cache sidecar meanwhile: a leftover is no failure.
  process.on('exit', () => { try { fs.rmSync(dir, { recursive: true, force: true, maxRetries: 3 }); } catch {} });
  return `/usr/share/alsa/alsa.conf:${path.join(dir, 'asound.conf')}`;
}

// jackd with the dummy driver under a private server name. Set JACK_DEFAULT_SERVER (done here) and
// TESSARA_JACK before the engine starts so it takes the JACK route to this server.
// The process id JACK's server registry gives for a server name, or 0. The registry holds, after a
// 24-byte header, eight entries of a process id and a name "jack-<uid>:<server>:" (264 bytes each).
function jackRegistry() {
  let registry;
  try {
    registry = fs.readFileSync('/dev/shm/jack-shm-registry');
  } catch {
    return [];
  }
  if (registry.length < 24 + 8 * 264 || registry.toString('latin1', 0, 4) !== 'KCAJ') return [];
  const entries = [];
  for (let i = 0; i < 8; i++) {
    const entry = 24 + i * 264;
    const pid = registry.readInt32LE(entry);
    const parts = registry.toString('latin1', entry + 4, entry + 264).split('\0')[0].split(':');
    if (pid > 0 && parts.length >= 3) entries.push({ pid, name: parts[1] });
  }
  return entries;
}

function registeredJackPid(name) {
  const entry = jackRegistry().find((e) => e.name === name);
  return entry ? entry.pid : 0;
}

function processRuns(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code !== 'ESRCH';
  }
}

// JACK's own programs run without a sanitizer runtime that a sanitizer build preloads for the engine
// (jack_lsp has a heap overflow of its own that it would report).
function jackEnv(extra = {}) {
  const { LD_PRELOAD, ...env } = process.env;
  return { ...env, ...extra };
}

// A child killed by a signal keeps exitCode null for good: it has ended when either code is set.
const running = (child) => child.exitCode === null && child.signalCode === null;

let reclaimedDeadSlots = false; // once per process: a second failure is not about dead slots

// Slots of servers that were killed stay taken until a server of the same name starts and ends cleanly.
async function reclaimDeadJackSlots() {
  for (const { pid, name } of jackRegistry()) {
    if (processRuns(pid)) continue;
    const server = spawn('jackd', ['--no-realtime', '-n', name, '-d', 'dummy'], { stdio: 'ignore', env: jackEnv() });
    for (let i = 0; i < 100 && running(server); i++) {
      if (spawnSync('jack_lsp', ['-s', name], { env: jackEnv() }).status === 0) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    if (running(server)) {
      await new Promise((resolve) => {
        server.once('exit', resolve);
        server.kill('SIGTERM');
      });
    }
  }
}

// Starts jackd under `name`; resolves with the child once it accepts clients, or null when the server
// that answers under that name is another process's (the same test file run from another checkout).
async function spawnJack(name, rate, period) {
  const child = spawn('jackd', ['--no-realtime', '-n', name, '-d', 'dummy', '-r', String(rate), '-p', String(period)],
    { stdio: ['ignore', 'ignore', 'pipe'], env: jackEnv({ JACK_NO_AUDIO_RESERVATION: '1' }) });
  child.stderrText = '';
  child.stderr.on('data', (chunk) => { child.stderrText += chunk; });
  // A server left running holds one of JACK's few server slots: end it with this process.
  const killServer = () => { if (running(child)) child.kill('SIGKILL'); };
  process.on('exit', killServer);
  const deadline = Date.now() + 10000;
  for (;;) {
    const probe = spawnSync('jack_lsp', ['-s', name], { encoding: 'utf8', env: jackEnv() });
    if (probe.status === 0 && probe.stdout.includes('system:')) {
      // Without a readable registry, a server of ours that still runs is taken to be the one that answered.
      const owner = registeredJackPid(name);
      if (owner === child.pid || (owner === 0 && running(child))) return child;
      killServer();
      return null;
    }
    if (!running(child) || Date.now() > deadline) {
      killServer();
      if (/already active/i.test(child.stderrText)) return null;
      if (/too many servers/i.test(child.stderrText) && !reclaimedDeadSlots) {
        reclaimedDeadSlots = true;
        await reclaimDeadJackSlots();
        return spawnJack(name, rate, period);
      }
      throw new Error(`jackd did not start: ${child.stderrText}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function startJack({ rate = 48000, period = 256 } = {}) {
  // Names fixed per test file: a killed server leaves its slot in JACK's small registry, and only a
  // later server of the same name reclaims it. Two engines on one server would stall each other, so a
  // name whose server belongs to someone else (the same file run from another checkout) is skipped.
  const base = `tolvar-${path.basename(process.argv[1] || 'test', '.js')}`;
  let name;
  let child = null;
  for (const suffix of ['', '-2', '-3', '-4']) {
    name = base + suffix;
    child = await spawnJack(name, rate, period);
    if (child) break;
  }
  if (!child) throw new Error(`every jackd name from ${base} is taken by another process`);
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.once(signal, () => {
      if (running(child)) child.kill('SIGKILL');
      process.exit(1);
    });
  }
  process.env.JACK_DEFAULT_SERVER = name;
  return {
    name,
    pid: child.pid,
    ports() {
      return spawnSync('jack_lsp', ['-s', name], { encoding: 'utf8', env: jackEnv() }).stdout.split('\n').filter(Boolean);
    },
    stop() {
      return new Promise((resolve) => {
        // A server the test killed has ended already; waiting for its exit event would never end.
        if (!running(child)) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
        setTimeout(() => { if (running(child)) child.kill('SIGKILL'); }, 3000).unref();
      });
    },
  };
}

// Records the engine's two JACK output ports on the current server for `seconds`; resolves with what
// arrived there, interleaved float at the server's rate. The recorder's buffer holds the whole take, so
// that a busy machine that holds up its disk thread drops nothing.
function recordJackOutput(seconds) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-jackrec-')), 'out.wav');
  const frames = 2 ** Math.ceil(Math.log2((seconds + 1) * 96000));
  return new Promise((resolve, reject) => {
    const child = spawn('jack_rec', ['-f', file, '-d', String(seconds), '-b', '32', '-B', String(frames),
      'tessara:output_1', 'tessara:output_2'], { stdio: ['ignore', 'ignore', 'pipe'], env: jackEnv() });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('error', reject);
    child.on('exit', (code) => {
      if (code !== 0 || !fs.existsSync(file)) return reject(new Error(`jack_rec failed (${code}): ${stderr}`));
      const samples = decodeToFloat(file);
      fs.rmSync(path.dirname(file), { recursive: true, force: true });
      resolve(samples);
    });
  });
}

module.exports = {
  makeMedia, makeTone, decodeToFloat, readFloatFile, captureAlsaConfig, pacedCaptureAlsaConfig, startJack, jackEnv,
  recordJackOutput, mediaDir,
};
