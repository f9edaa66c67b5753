#!/usr/bin/env node
'use strict';
// `make appliance`: the whole endpoint on this machine. A private mosquitto, the zone service playing the
// demo album (or MUSIC=folder), keyremote when the libinput tool and input devices exist, and touchui on
// $DISPLAY or, without one, under Xvfb with a screenshot of the screen every 10 s in
// build/appliance/now-playing.png. Ctrl-C stops everything it started.
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const peers = require('./test/peers');

const outDir = path.join(peers.build, 'appliance');
const screenshot = path.join(outDir, 'now-playing.png');
const SCREENSHOT_MS = 10000;

function Say(text) {
  process.stderr.write(`[appliance] ${text}\n`);
}

function HasSoundCard() {
  try {
    return !/no soundcards/.test(fs.readFileSync('/proc/asound/cards', 'utf8'));
  } catch (error) {
    return false;
  }
}

function HasInputDevices() {
  try {
    return fs.readdirSync('/dev/input').some((name) => name.startsWith('event'));
  } catch (error) {
    return false;
  }
}

function HasTool(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
}

// The demo's album, with a cover beside it so the display has one to show.
function DemoAlbum() {
  const { makeAlbum, albumDir } = require('../engine/demo');
  makeAlbum();
  const cover = path.join(albumDir, 'cover.png');
  if (!fs.existsSync(cover)) {
    spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      'gradients=s=600x600:c0=0x1d3557:c1=0xe63946:x0=0:y0=0:x1=600:y1=600:d=1', '-frames:v', '1', cover]);
  }
  return albumDir;
}

async function StartJack() {
  // A fixed name: a killed server's slot in JACK's registry is taken back by the next one of that name.
  const name = 'tolvar-appliance';
  const jack = new peers.Peer('jackd', 'jackd', ['--no-realtime', '-n', name, '-d', 'dummy', '-r', '48000', '-p', '256'],
    { env: { ...process.env, JACK_NO_AUDIO_RESERVATION: '1' } });
  await peers.WaitFor(() => spawnSync('jack_lsp', ['-s', name]).status === 0, 15000, 'jackd');
  return { jack, env: { JACK_DEFAULT_SERVER: name, TESSARA_JACK: '1' } };
}

async function Main() {
  fs.mkdirSync(outDir, { recursive: true });
  const music = process.env.MUSIC ? path.resolve(process.env.MUSIC) : DemoAlbum();
  const started = [];
  let stopping = false;
  const stopAll = async (code) => {
    if (stopping) return;
    stopping = true;
    Say('stopping');
    for (const peer of started.reverse()) await peer.stop();
    process.exit(code);
  };
  process.on('SIGINT', () => stopAll(0));
  process.on('SIGTERM', () => stopAll(0));

  const port = await peers.FreePort();
  const broker = new peers.Broker(outDir, port, { echo: true });
  await broker.start();
  started.push(broker);
  Say(`mosquitto on 127.0.0.1:${port}`);

  let audioEnv = {};
  if (!HasSoundCard()) {
    const { jack, env } = await StartJack();
    started.push(jack);
    audioEnv = env;
    Say('no sound card: playing to JACK\'s dummy driver');
  }

  const zone = peers.StartZoneService(outDir, { brokerPort: port, music, env: audioEnv, echo: true });
  started.push(zone);
  Say(`zone service on ${music}`);

  if (HasTool('libinput') && HasInputDevices()) {
    started.push(peers.StartKeyremote(outDir, port, { echo: true }));
  } else {
    Say('keyremote not started: it needs the libinput tool and input devices');
  }

  let display = process.env.DISPLAY;
  let screen = null;
  if (!display) {
    screen = await peers.StartVirtualDisplay(800, 480);
    started.push(screen);
    display = screen.display;
    Say(`no display: touchui runs under Xvfb ${display}, screenshots go to ${path.relative(peers.root, screenshot)}`);
  }
  // touchui's debug lines only when asked for.
  process.env.TOUCHUI_DEBUG = process.env.TOUCHUI_DEBUG || 'info';
  started.push(peers.StartTouchui(outDir, { display, brokerPort: port, echo: true }));
  if (screen) {
    const take = () => {
      const partial = `${screenshot}.partial.png`;
      const child = spawn('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'x11grab', '-i', `${display}+0,0`,
        '-frames:v', '1', partial], { stdio: 'ignore' });
      child.on('close', (code) => { if (code === 0) fs.renameSync(partial, screenshot); });
    };
    setInterval(take, SCREENSHOT_MS);
  }
  Say('running; Ctrl-C stops everything');
  // A program that ends by itself ends the run.
  for (const peer of started) {
    if (peer.exited) {
      peer.exited.then(({ code, signal }) => {
        if (stopping) return;
        Say(`${peer.name} ended (${signal || `exit ${code}`})`);
        stopAll(1);
      });
    }
  }
}

Main().catch((error) => {
  Say(error.stack || String(error));
  process.exit(1);
});
