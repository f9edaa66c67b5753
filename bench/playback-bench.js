'use strict';
// Shared by the playback benchmarks: the test music made with ffmpeg, a jackd on the dummy driver
// under a fixed private name, the engine's small player script as a child process, and figures of a
// process read from /proc. Every child ends with this process; a peer that fails stops the benchmark.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const mediaDir = path.join(root, 'build', 'bench', 'media');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'playback-bench-'));
const children = [];
const name = path.basename(process.argv[1]);

function cleanup() {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) {
      try { child.kill('SIGKILL'); } catch (_) { /* gone already */ }
    }
  }
  fs.rmSync(work, { recursive: true, force: true });
}
process.on('exit', cleanup);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

function fail(message) {
  console.error(`${name}: ${message}`);
  process.exit(1);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function ffmpeg(args) {
  const result = spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', ...args], { encoding: 'utf8' });
  if (result.status !== 0) fail(`ffmpeg ${args.join(' ')}: ${result.stderr || result.error}`);
}

// Something like music, 44.1 kHz stereo: a melody and a bass line that change every half second,
// with a little noise so that the encoders have work to do. Made once per build tree.
function musicFile(fileName, seconds, encoding) {
  fs.mkdirSync(mediaDir, { recursive: true });
  const file = path.join(mediaDir, fileName);
  if (fs.existsSync(file)) return file;
  const note = 'floor(mod(t*2,8))';
  const melody = `0.3*sin(2*PI*t*(330+55*${note}))*(0.6+0.4*sin(PI*mod(t*2,1)))`;
  const bass = '0.15*sin(2*PI*t*(110+27.5*floor(mod(t/2,4))))';
  const expression = `${melody}+${bass}|${melody}*0.8+${bass}`.replace(/,/g, '\\,');
  const partial = path.join(mediaDir, `partial-${fileName}`);
  ffmpeg(['-f', 'lavfi', '-i', `aevalsrc=${expression}:s=44100:d=${seconds}`,
    '-f', 'lavfi', '-i', `anoisesrc=a=0.02:r=44100:d=${seconds}`,
    '-filter_complex', '[1]aformat=channel_layouts=stereo[n];[0][n]amix=inputs=2:normalize=0', ...encoding, partial]);
  fs.renameSync(partial, file);
  return file;
}

const flacFile = (seconds) => musicFile(`music-${seconds}s.flac`, seconds, ['-c:a', 'flac', '-sample_fmt', 's16']);
const mp3File = (seconds) => musicFile(`music-${seconds}s.mp3`, seconds, ['-c:a', 'libmp3lame', '-b:a', '320k']);

// A child whose unexpected end stops the benchmark.
function startChild(label, command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  children.push(child);
  let stderr = '';
  child.stdout.on('data', () => {}); // keeps a chatty child from blocking on a full pipe
  child.stderr.on('data', (chunk) => { stderr = (stderr + chunk).slice(-4000); });
  child.on('exit', (code, signal) => {
    if (!child.stopping) fail(`${label} ended (${code === null ? signal : code}): ${stderr}`);
  });
  child.label = label;
  child.tail = () => stderr;
  return child;
}

function stopChild(child) {
  return new Promise((resolve) => {
    child.stopping = true;
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
    setTimeout(() => { if (child.exitCode === null) child.kill('SIGKILL'); }, 3000).unref();
  });
}

// Resolves with the first line of the child's output that `match` accepts.
function lineFrom(child, match, timeoutMs, what) {
  return new Promise((resolve) => {
    let buffered = '';
    const timer = setTimeout(() => fail(`${child.label}: no ${what} within ${timeoutMs} ms: ${child.tail()}`), timeoutMs);
    const onData = (chunk) => {
      buffered += chunk;
      let newline;
      while ((newline = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, newline);
        buffered = buffered.slice(newline + 1);
        if (match(line)) {
          clearTimeout(timer);
          child.stdout.off('data', onData);
          return resolve(line);
        }
      }
      return undefined;
    };
    child.stdout.on('data', onData);
  });
}

// jackd with the dummy driver (paced in real time). The name is fixed: JACK has few server slots,
// and a server killed without cleaning up leaves its slot to the next server of the same name.
const jackName = 'tolvar-bench';

async function startJack(rate, period) {
  // A server of the same name still going down (the previous benchmark's) would refuse the new one.
  for (let i = 0; spawnSync('jack_lsp', ['-s', jackName]).status === 0; i++) {
    if (i === 50) fail(`a jackd named ${jackName} is running already`);
    await sleep(100);
  }
  const jack = startChild('jackd', 'jackd', ['--no-realtime', '-n', jackName, '-d', 'dummy', '-r', String(rate),
    '-p', String(period)], { env: { ...process.env, JACK_NO_AUDIO_RESERVATION: '1' } });
  for (let i = 0; i < 100; i++) {
    const probe = spawnSync('jack_lsp', ['-s', jackName], { encoding: 'utf8' });
    if (probe.status === 0 && probe.stdout.includes('system:playback_1')) return jack;
    await sleep(100);
  }
  return fail(`jackd did not start: ${jack.tail()}`);
}

function jackPorts() {
  return spawnSync('jack_lsp', ['-s', jackName], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
}

function jackConnect(from, to) {
  const result = spawnSync('jack_connect', ['-s', jackName, from, to], { encoding: 'utf8' });
  if (result.status !== 0) fail(`jack_connect ${from} ${to}: ${result.stderr}`);
}

// The engine on the JACK route in its own process, with an empty private disk cache.
function engineEnv() {
  const home = fs.mkdtempSync(path.join(work, 'home-'));
  return { ...process.env, HOME: home, TESSARA_JACK: '1', JACK_DEFAULT_SERVER: jackName };
}

const ticksPerSecond = Number(spawnSync('getconf', ['CLK_TCK']).stdout.toString().trim()) || 100;

// CPU seconds (user + system, all threads) and context switches summed over the process's tasks.
function processSample(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpu = (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
  let switches = 0;
  const threads = {};
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    let status;
    let comm;
    try {
      status = fs.readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
      comm = fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
    } catch (_) {
      continue; // a thread that ended meanwhile
    }
    const count = [...status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)/gm)]
      .reduce((sum, m) => sum + Number(m[1]), 0);
    switches += count;
    threads[`${comm} ${task}`] = count;
  }
  return { at: process.hrtime.bigint(), cpu, switches, threads };
}

// What happened between two samples, per second of wall time.
function rates(before, after) {
  const seconds = Number(after.at - before.at) / 1e9;
  const perThread = {};
  for (const [key, count] of Object.entries(after.threads)) {
    const delta = count - (before.threads[key] || 0);
    if (delta > 0) {
      const comm = key.slice(0, key.lastIndexOf(' '));
      perThread[comm] = (perThread[comm] || 0) + delta / seconds;
    }
  }
  return {
    seconds,
    cpuPercent: (100 * (after.cpu - before.cpu)) / seconds,
    wakeups: (after.switches - before.switches) / seconds,
    perThread,
  };
}

// Resident memory now and at its peak, and what the resident pages are, in bytes.
function memory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const bytes = (key) => 1024 * Number((status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm')) || [])[1]);
  return {
    rss: bytes('VmRSS'), hwm: bytes('VmHWM'), anon: bytes('RssAnon'), file: bytes('RssFile'), shmem: bytes('RssShmem'),
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');

module.exports = {
  root, mediaDir, work, fail, sleep, flacFile, mp3File, startChild, stopChild, lineFrom, startJack, jackName,
  jackPorts, jackConnect, engineEnv, processSample, rates, memory, median, ratio,
};
