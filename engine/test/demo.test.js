'use strict';
// `make demo` as a listener sees it: the status line names the track, its title and artist, state,
// position and format, never the engine's log lines (those go to engine.log), and played.png shows the
// tracks over a time axis with the waveform and a spectrogram.
const { after, before, test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');

function RunDemo(dir) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(root, 'engine', 'demo.js')], {
      cwd: root, env: { ...process.env, TOLVAR_DEMO_DIR: dir }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const limit = setTimeout(() => child.kill('SIGKILL'), 180000);
    child.on('close', (code) => {
      clearTimeout(limit);
      resolve({ code, stdout, stderr });
    });
  });
}

// The mean colour of a rectangle of a picture, as [r, g, b].
function MeanColour(file, { x, y, width, height }) {
  const result = spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-vf',
    `crop=${width}:${height}:${x}:${y},scale=1:1:flags=area`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 20 });
  return [...result.stdout.subarray(0, 3)];
}

let dir;
let run;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-demo-test-'));
  run = await RunDemo(dir);
});

after(() => {
  fs.rmSync(dir, { recursive: true, force: true });
});

test('make demo: a status line for listeners, the engine log in a file', () => {
  const { code, stdout, stderr } = run;
  assert.equal(code, 0, stderr);
  const lines = stdout.split(/[\r\n]+/).map((line) => line.trim()).filter(Boolean);
  for (const [number, title] of [[1, 'Opening'], [2, 'The Turn'], [3, 'Closing']]) {
    const line = lines.find((l) => l.startsWith(`${number}/3 "${title}" by The Tolvar Demo Ensemble  playing`));
    assert.ok(line, `a playing line for track ${number}:\n${lines.join('\n')}`);
    assert.match(line, /\d:\d\d \[[#.]+\] \d:\d\d {2}FLAC( \d+ kbps)? {2}\d+% buffered$/, line);
  }
  const engineLog = fs.readFileSync(path.join(dir, 'engine.log'), 'utf8').split('\n').filter(Boolean);
  assert.ok(engineLog.length > 0, 'the engine wrote its log');
  const messages = [...new Set(engineLog.map((l) => l.split(' ').slice(2).join(' ')))].filter((m) => m.length > 8);
  assert.deepEqual(lines.filter((l) => messages.some((m) => l.includes(m.slice(0, 40)))), [],
    'no engine log line under the status line');
  // alsa-lib's and libjack's own messages go to the engine log too, also those at the demo's end.
  const noise = `${stdout}\n${stderr}`.split('\n').filter((l) => /ALSA lib|Cannot connect to server|JackShm|Cannot read socket|CheckRes error|JackSocketClientChannel/.test(l));
  assert.deepEqual(noise, [], 'library messages on the terminal');
});

test('make demo: played.png shows the tracks over a time axis, the waveform and a spectrogram', () => {
  assert.equal(run.code, 0, run.stderr);
  const png = path.join(dir, 'played.png');
  const size = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', png],
    { encoding: 'utf8' }).stdout.trim();
  assert.equal(size, '1600,550', 'track spans, waveform, spectrogram and time axis');
  // The first track's span in the header has its colour; the spectrogram strip is not empty.
  const header = MeanColour(png, { x: 60, y: 40, width: 40, height: 6 });
  assert.ok(Math.abs(header[0] - 0x4e) < 40 && Math.abs(header[2] - 0xa7) < 40, `track 1 span: ${header}`);
  const spectrum = MeanColour(png, { x: 200, y: 380, width: 1000, height: 120 });
  assert.ok(spectrum.some((v) => v > 20), `spectrogram: ${spectrum}`);
});
