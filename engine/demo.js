'use strict';
// Plays a short generated album from the media server fixture: tracks 1 and 2 are cut from one piece
// and join gaplessly, track 3 carries loudness ramps and crossfades. Plays through the default ALSA
// device when a sound card is there, otherwise on the JACK route with jackd's dummy driver, shows a
// live status line (track, title and artist, state, position, format, buffering; the engine's own log
// goes to build/demo/engine.log) and writes what was played to build/demo/played.wav and a picture of it
// to build/demo/played.png.
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.join(__dirname, '..');
// TOLVAR_DEMO_DIR: another output folder (tests), build/demo otherwise.
const demoDir = process.env.TOLVAR_DEMO_DIR || path.join(root, 'build', 'demo');
const albumDir = path.join(demoDir, 'album');
const rawCapture = path.join(demoDir, 'played.raw');
const wavOut = path.join(demoDir, 'played.wav');
const pngOut = path.join(demoDir, 'played.png');
const engineLog = path.join(demoDir, 'engine.log');
const LEVEL_NAMES = ['ERROR', 'WARN', 'INFO', 'DEBUG'];
const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
const RATE = 44100;
const RECORD_SECONDS = 24; // the album, less its crossfade, and a little silence

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${command} failed: ${result.stderr || result.error}`);
  return result.stdout;
}

// A little tune: a bass note and a melody that change every half second, with a soft attack.
function makeAlbum() {
  fs.mkdirSync(albumDir, { recursive: true });
  // The uncut piece stays beside the album, which holds only its tracks.
  const piece = path.join(demoDir, 'piece.wav');
  fs.rmSync(path.join(albumDir, 'piece.wav'), { force: true });
  if (!fs.existsSync(piece)) {
    const note = 'floor(mod(t*2,8))';
    const melody = `0.18*sin(2*PI*t*(330+55*${note}))*(0.6+0.4*sin(PI*mod(t*2,1)))`;
    const bass = `0.14*sin(2*PI*t*(110+27.5*floor(mod(t/2,4))))`;
    const expression = `${melody}+${bass}|${melody}*0.8+${bass}`.replace(/,/g, '\\,');
    run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      `aevalsrc=${expression}:s=${RATE}:d=14`, piece]);
  }
  const tracks = [
    // Cut at a sample that is not on any codec frame boundary, so the join shows.
    { file: '01-opening.flac', args: ['-af', `atrim=end_sample=${6 * RATE + 123}`] },
    { file: '02-turn.flac', args: ['-af', `atrim=start_sample=${6 * RATE + 123},asetpts=PTS-STARTPTS,afade=t=out:st=4.5:d=3.4`] },
  ];
  for (const track of tracks) {
    const file = path.join(albumDir, track.file);
    if (!fs.existsSync(file)) run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', piece, ...track.args, file]);
  }
  const closing = path.join(albumDir, '03-closing.flac');
  if (!fs.existsSync(closing)) {
    const expression = '0.25*sin(2*PI*t*(220+110*floor(mod(t*3\\,3))))|0.25*sin(2*PI*t*(277+110*floor(mod(t*3\\,3))))';
    run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      `aevalsrc=${expression}:s=${RATE}:d=7`, '-af', 'afade=t=in:d=2.5,afade=t=out:st=5:d=2', closing]);
  }
}

function hasSoundCard() {
  try {
    return !/no soundcards/.test(fs.readFileSync('/proc/asound/cards', 'utf8'));
  } catch (error) {
    return false;
  }
}

async function startDummyJack() {
  // Ends right after the demo, also when it is interrupted.
  // A fixed name: a server that was killed leaves its slot in JACK's registry, reclaimed by the next
  // server of the same name.
  const name = 'tolvar-demo';
  const child = spawn('jackd', ['--no-realtime', '-n', name, '-d', 'dummy', '-r', '48000', '-p', '256'],
    { stdio: 'ignore', env: { ...process.env, JACK_NO_AUDIO_RESERVATION: '1' } });
  for (let i = 0; i < 100; i++) {
    if (spawnSync('jack_lsp', ['-s', name]).status === 0) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  // The server stops only once this process is gone, so the engine's client is closed before its server:
  // a client whose server vanishes first reports broken sockets. A small watcher of our own ends it.
  spawn('sh', ['-c', 'while kill -0 "$1" 2>/dev/null; do sleep 0.1; done; kill "$2" 2>/dev/null', 'reaper',
    String(process.pid), String(child.pid)], { stdio: 'ignore', detached: true }).unref();
  child.unref();
  process.once('SIGINT', () => process.exit(130));
  process.env.JACK_DEFAULT_SERVER = name;
  process.env.TESSARA_JACK = '1';
  return child;
}

// What reaches the output is also written to a raw file: on ALSA a file PCM in front of the card,
// on JACK the dummy driver's capture side is not wired, so a second client records our ports.
function alsaConfigWithCapture() {
  const conf = path.join(demoDir, 'asound.conf');
  fs.writeFileSync(conf, `pcm.demo {\n  type file\n  slave.pcm "default"\n  file "${rawCapture}"\n  format "raw"\n` +
    '  hint.description "Default output, recorded by the demo"\n}\n');
  process.env.ALSA_CONFIG_PATH = `/usr/share/alsa/alsa.conf:${conf}`;
}

function bar(fraction, width = 24) {
  const filled = Math.max(0, Math.min(width, Math.round(fraction * width)));
  return `[${'#'.repeat(filled)}${'.'.repeat(width - filled)}]`;
}

function seconds(value) {
  const s = Math.max(0, Math.floor(value || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// What a listener wants to see: which track of how many, title and artist, state, where in the track,
// the format and how much of the track is buffered.
function StatusLine(record, track, index, count, artist) {
  const state = { playing: 'playing', paused: 'paused', buffering: 'loading', stopped: 'stopped', error: 'error' };
  const fraction = record.duration > 0 ? record.time / record.duration : 0;
  const what = track ? `${index + 1}/${count} "${track.title}" by ${artist}` : '-'.padEnd(10);
  const format = [String(record.codec || '').toUpperCase(), record.bitrate > 0 ? `${Math.round(record.bitrate)} kbps` : '']
    .filter(Boolean).join(' ') || '-';
  return `${what}  ${(state[record.state] || record.state || '-').padEnd(7)}  ${seconds(record.time)} ` +
    `${bar(fraction)} ${seconds(record.duration)}  ${format}  ${Math.round(record.buffered || 0)}% buffered`;
}

// The samples of a 16-bit PCM WAV file as { rate, channels, frames, sample(frame, channel) }. A recorder
// that was stopped may leave the data size unset: the rest of the file is taken then.
function ReadWav(file) {
  const bytes = fs.readFileSync(file);
  let pos = 12;
  let format = null;
  while (pos + 8 <= bytes.length) {
    const id = bytes.toString('ascii', pos, pos + 4);
    const size = bytes.readUInt32LE(pos + 4);
    if (id === 'fmt ') {
      format = { channels: bytes.readUInt16LE(pos + 10), rate: bytes.readUInt32LE(pos + 12), bits: bytes.readUInt16LE(pos + 22) };
    } else if (id === 'data' && format && format.bits === 16) {
      const end = Math.min(bytes.length, size > 0 && size < 0xffffffff ? pos + 8 + size : bytes.length);
      const data = bytes.subarray(pos + 8, end);
      const frames = Math.floor(data.length / (2 * format.channels));
      return { ...format, frames, sample: (frame, channel) => data.readInt16LE(2 * (frame * format.channels + channel)) / 32768 };
    }
    pos += 8 + size + (size % 2);
  }
  throw new Error(`${file}: not a 16-bit PCM WAV file`);
}

// First and last second at which the recording is not silent.
function AudibleSpan(wav) {
  const loud = (frame) => {
    for (let c = 0; c < wav.channels; c++) if (Math.abs(wav.sample(frame, c)) > 0.002) return true;
    return false;
  };
  let first = 0;
  while (first < wav.frames && !loud(first)) first++;
  let last = wav.frames - 1;
  while (last > first && !loud(last)) last--;
  return { start: first / wav.rate, end: (last + 1) / wav.rate };
}

function Duration(file) {
  return Number(run('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]).trim());
}

// Text for drawtext: its own special characters escaped, and the whole quoted for the filter graph.
function DrawText(text, x, y, size, colour) {
  const escaped = text.replace(/[\\':%]/g, (c) => `\\${c}`);
  return `drawtext=fontfile=${FONT}:text='${escaped}':x=${x}:y=${y}:fontsize=${size}:fontcolor=${colour}`;
}

// played.png: the tracks' spans and titles over a time axis in seconds, the waveform of both channels, a
// spectrogram strip under it, and the gapless join and the crossfade marked where they happened. The
// spans come from the recording itself: the first track starts where the sound does, the second follows
// it sample for sample, the last one ends where the sound does.
function DrawPlayed(wavFile, pngFile, tracks) {
  const wav = ReadWav(wavFile);
  const { start, end } = AudibleSpan(wav);
  // The silence the recorder kept after the music is cut to a second.
  const total = Math.min(wav.frames / wav.rate, end + 1);
  const [d1, d2, d3] = tracks.map((t) => Duration(t.file));
  const spans = [[start, start + d1], [start + d1, start + d1 + d2], [Math.max(start, end - d3), end]];
  const W = 1600;
  const HEAD = 56;
  const WAVE = 300;
  const SPECTROGRAM = 160;
  const AXIS = 34;
  const x = (t) => Math.round((Math.max(0, Math.min(total, t)) / total) * W);
  const colours = ['0x4e79a7', '0xf28e2b', '0x59a14f'];
  const marks = [];
  spans.forEach(([from, to], i) => {
    marks.push(`drawbox=x=${x(from)}:y=8:w=${Math.max(1, x(to) - x(from))}:h=${HEAD - 16}:color=${colours[i]}@0.85:t=fill`);
    marks.push(DrawText(`${i + 1}. ${tracks[i].title}`, x(from) + 8, 20, 20, 'white'));
  });
  const join = spans[0][1];
  marks.push(`drawbox=x=${x(join) - 1}:y=${HEAD}:w=3:h=${WAVE + SPECTROGRAM}:color=white@0.9:t=fill`);
  marks.push(DrawText('gapless join', x(join) + 6, HEAD + 6, 18, 'white'));
  const [fadeFrom, fadeTo] = [spans[2][0], spans[1][1]];
  if (fadeTo > fadeFrom) {
    marks.push(`drawbox=x=${x(fadeFrom)}:y=${HEAD}:w=${Math.max(2, x(fadeTo) - x(fadeFrom))}:h=${WAVE + SPECTROGRAM}:color=yellow@0.22:t=fill`);
    marks.push(DrawText('crossfade', x(fadeFrom) + 6, HEAD + 6, 18, 'yellow'));
  }
  const axisTop = HEAD + WAVE + SPECTROGRAM;
  for (let second = 0; second <= Math.floor(total); second++) {
    const major = second % 5 === 0;
    marks.push(`drawbox=x=${x(second)}:y=${axisTop}:w=${major ? 2 : 1}:h=${major ? 10 : 6}:color=white@0.8:t=fill`);
    if (major) marks.push(DrawText(`${second} s`, Math.min(W - 40, x(second) + 3), axisTop + 12, 16, 'white'));
  }
  marks.push(DrawText('waveform, left and right', 8, HEAD + WAVE - 24, 16, 'white@0.7'));
  marks.push(DrawText('spectrogram (log frequency)', 8, HEAD + WAVE + 6, 16, 'white@0.8'));
  const graph = [
    `color=c=0x15191e:s=${W}x${HEAD}:d=1[head]`,
    `color=c=0x15191e:s=${W}x${AXIS}:d=1[axis]`,
    `[0:a]asplit=2[a1][a2]`,
    `[a1]showwavespic=s=${W}x${WAVE}:split_channels=1:scale=sqrt:colors=0x9ecae1|0xfdae6b,format=rgba[wave]`,
    `[a2]showspectrumpic=s=${W}x${SPECTROGRAM}:legend=0:fscale=log:scale=log:drange=70:color=magma,format=rgba[spectrogram]`,
    `[head][wave][spectrogram][axis]vstack=inputs=4,format=rgb24,${marks.join(',')}[out]`,
  ];
  run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-t', total.toFixed(3), '-i', wavFile, '-filter_complex', graph.join(';'),
    '-map', '[out]', '-frames:v', '1', pngFile]);
}

async function main() {
  fs.mkdirSync(demoDir, { recursive: true });
  for (const file of [rawCapture, wavOut, pngOut]) fs.rmSync(file, { force: true });
  makeAlbum();
  process.env.HOME = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvar-demo-home-'));

  const useAlsa = hasSoundCard();
  let jack = null;
  if (useAlsa) alsaConfigWithCapture();
  else jack = await startDummyJack();

  const { startMediaServer } = require('./test/fixtures/media-server');
  const server = await startMediaServer({ mediaDir: albumDir });
  const { AudioPlayer } = require('./index.js');
  const player = new AudioPlayer();
  const connection = { uri: `http://127.0.0.1:${server.ports[0]}`, local: true, relay: false };
  // The engine's lines are for developers: they go to a file, not under the status line.
  const logStream = fs.createWriteStream(engineLog);
  player.setLoggerCallback(({ level, message }) => {
    logStream.write(`${new Date().toISOString()} ${LEVEL_NAMES[level] || level} ${message}\n`);
  });
  if (useAlsa) await new Promise((resolve) => player.setAudioDevice('demo', resolve));

  let recorder = null;
  let finished;
  const done = new Promise((resolve) => { finished = resolve; });
  let lastRecord = {};
  player.setStateChangeMaxInterval(1);
  player.setStateChangeCallback((record) => { lastRecord = record; });

  const artist = 'The Tolvar Demo Ensemble';
  const tracks = [
    { identifier: 'opening', file: '01-opening.flac', title: 'Opening' },
    { identifier: 'turn', file: '02-turn.flac', title: 'The Turn', endRamp: '-40 0.5;-30 1.5;-10 3.4' },
    { identifier: 'closing', file: '03-closing.flac', title: 'Closing', startRamp: '-40 0;-20 1.2' },
  ];
  const album = 'server://demo/com.tolvar.demo';
  for (const track of tracks) {
    await new Promise((resolve) => player.enqueue({
      identifier: track.identifier,
      connections: [connection],
      parts: [{ endpoint: `/media/${track.file}`, container: 'flac', codec: 'flac', sampleRate: RATE, channels: 2 }],
      source: album,
      ratingKey: track.identifier,
      gain: -2000,
      startRamp: track.startRamp || '',
      endRamp: track.endRamp || '',
    }, resolve));
    if (jack && !recorder) {
      // The engine's JACK client exists once the first item is queued.
      for (let i = 0; i < 50 && !spawnSync('jack_lsp', ['tessara:output_1']).stdout.toString().includes('tessara'); i++)
        await new Promise((resolve) => setTimeout(resolve, 100));
      // jack_rec ends by itself after its duration and only then completes the file.
      recorder = spawn('jack_rec', ['-f', wavOut, '-d', String(RECORD_SECONDS), '-b', '16',
        'tessara:output_1', 'tessara:output_2'], { stdio: 'ignore' });
    }
  }

  const started = Date.now();
  let shownTrack = null;
  const status = setInterval(() => {
    player.getState((error, record) => {
      const r = record || lastRecord;
      const index = tracks.findIndex((t) => t.identifier === r.identifier);
      // Each track keeps its last status line; the next one starts on a line of its own.
      if (index >= 0 && shownTrack !== null && index !== shownTrack) process.stdout.write('\n');
      if (index >= 0) shownTrack = index;
      process.stdout.write(`\r${StatusLine(r, tracks[index], index, tracks.length, artist)}   `);
      if ((r.state === 'stopped' && Date.now() - started > 3000) || Date.now() - started > 50000) finished();
    });
  }, 200);
  await done;
  clearInterval(status);
  process.stdout.write(`\nengine log: ${path.relative(root, engineLog)}\n`);
  await new Promise((resolve) => logStream.end(resolve));

  if (recorder && recorder.exitCode === null) {
    await new Promise((resolve) => {
      recorder.once('exit', resolve);
      setTimeout(() => recorder.kill('SIGKILL'), 10000).unref();
    });
  }
  if (useAlsa && fs.existsSync(rawCapture)) {
    run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'f32le', '-ar', String(RATE), '-ac', '2',
      '-i', rawCapture, wavOut]);
  }
  if (fs.existsSync(wavOut)) {
    DrawPlayed(wavOut, pngOut, tracks.map((t) => ({ title: t.title, file: path.join(albumDir, t.file) })));
    console.log(`played: ${path.relative(root, wavOut)}, picture: ${path.relative(root, pngOut)}`);
  } else {
    console.log('nothing was recorded');
  }
  await server.close();
  process.exit(0);
}

// The appliance's runner plays the same album.
module.exports = { makeAlbum, albumDir, StatusLine, DrawPlayed };

if (require.main === module) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
