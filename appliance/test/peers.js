'use strict';
// The real programs and peers of the appliance for its system tests: mosquitto on a private loopback
// port, Xvfb, touchui, keyremote with a stand-in libinput tool, and the zone service itself.
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');

const root = path.join(__dirname, '..', '..');
const build = path.join(root, 'build');

const ECHO_KEPT = 64 * 1024;

function Sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls fn until it returns something truthy; the error names what was awaited.
async function WaitFor(fn, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await Sleep(100);
  }
}

function FreePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// A child whose standard output and error are kept as one text, ended with the tests.
class Peer {
  // options: spawn's options, and echo: pass the output on to standard error, each line under the name.
  constructor(name, command, args, { echo = Boolean(process.env.APPLIANCE_TEST_VERBOSE), ...options } = {}) {
    this.name = name;
    this.output = '';
    this.child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let partial = '';
    const take = (chunk) => {
      const text = chunk.toString('utf8');
      this.output += text;
      if (!echo) return;
      // A long run that shows its output keeps only the recent part of it.
      if (this.output.length > ECHO_KEPT) this.output = this.output.slice(-ECHO_KEPT);
      const lines = (partial + text).split('\n');
      partial = lines.pop();
      for (const line of lines) process.stderr.write(`[${name}] ${line}\n`);
    };
    this.child.stdout.on('data', take);
    this.child.stderr.on('data', take);
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    Peer.all.add(this);
  }

  get running() { return this.child.exitCode === null && this.child.signalCode === null; }

  count(pattern) {
    const re = new RegExp(pattern.source, pattern.flags.includes('g') ? pattern.flags : `${pattern.flags}g`);
    return (this.output.match(re) || []).length;
  }

  // Waits until pattern occurs at least count times in the output.
  waitForOutput(pattern, { count = 1, timeoutMs = 30000 } = {}) {
    return WaitFor(() => {
      if (!this.running && this.count(pattern) < count) throw new Error(`${this.name} ended: ${this.output.slice(-3000)}`);
      return this.count(pattern) >= count;
    }, timeoutMs, `${pattern} x${count} from ${this.name}`).catch((error) => {
      error.message += `\n--- ${this.name} output (end) ---\n${this.output.slice(-4000)}`;
      throw error;
    });
  }

  async stop(signal = 'SIGTERM') {
    if (this.running) {
      this.child.kill(signal);
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
      await this.exited;
      clearTimeout(timer);
    }
    Peer.all.delete(this);
  }
}
Peer.all = new Set();
process.on('exit', () => {
  for (const peer of Peer.all) if (peer.running) peer.child.kill('SIGKILL');
});

// mosquitto on a fixed loopback port (kept across restarts), without persistence.
class Broker {
  constructor(dir, port, { echo } = {}) {
    this.echo = echo;
    this.port = port;
    this.conf = path.join(dir, 'mosquitto.conf');
    fs.writeFileSync(this.conf, `listener ${port} 127.0.0.1\nallow_anonymous true\npersistence false\n`);
    this.peer = null;
  }

  async start() {
    this.peer = new Peer('mosquitto', '/usr/sbin/mosquitto', ['-c', this.conf], { echo: this.echo });
    await WaitFor(() => new Promise((resolve) => {
      const socket = net.connect(this.port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    }), 10000, 'mosquitto to listen');
  }

  stop() {
    return this.peer ? this.peer.stop() : Promise.resolve();
  }
}

// Xvfb with a screen the size of the panel; resolves its display name, which it gives on fd 3.
async function StartVirtualDisplay(width, height) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let displayText = '';
  child.stdio[3].on('data', (chunk) => { displayText += chunk; });
  child.stderr.on('data', () => {});
  const peer = { child, running: true };
  child.on('exit', () => { peer.running = false; });
  process.on('exit', () => { if (peer.running) child.kill('SIGKILL'); });
  const display = await WaitFor(() => {
    const match = /(\d+)\s/.exec(displayText);
    return match ? `:${match[1]}` : null;
  }, 15000, 'Xvfb to give its display');
  return {
    display,
    stop: () => new Promise((resolve) => {
      if (!peer.running) return resolve();
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
    }),
  };
}

// The mean colour of a rectangle of the screen, as [r, g, b].
function ScreenColour(display, { x, y, width, height }) {
  const result = spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-f', 'x11grab', '-i', `${display}+0,0`,
    '-frames:v', '1', '-vf', `crop=${width}:${height}:${x}:${y},scale=1:1:flags=area`, '-f', 'rawvideo',
    '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 20, timeout: 20000 });
  if (result.status !== 0 || result.stdout.length < 3) return null;
  return [result.stdout[0], result.stdout[1], result.stdout[2]];
}

function Screenshot(display, file) {
  return spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'x11grab', '-i', `${display}+0,0`,
    '-frames:v', '1', file], { timeout: 20000 }).status === 0;
}

function ColourDistance(a, b) {
  return Math.max(...a.map((v, i) => Math.abs(v - b[i])));
}

// keyremote with a stand-in libinput on PATH that passes on what the test writes into a FIFO.
function StartKeyremote(dir, brokerPort, { echo } = {}) {
  const bin = path.join(dir, 'bin');
  const keys = path.join(dir, 'keys');
  fs.mkdirSync(bin, { recursive: true });
  spawnSync('mkfifo', [keys]);
  // Opened read-write so that neither side waits for the other.
  const keysFd = fs.openSync(keys, fs.constants.O_RDWR);
  fs.writeFileSync(path.join(bin, 'libinput'), `#!/bin/sh\nexec cat '${keys}'\n`, { mode: 0o755 });
  const peer = new Peer('keyremote', path.join(build, 'keyremote', 'keyremote'), [], {
    echo,
    env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, NORVALE_MQTT_PORT: String(brokerPort) },
  });
  peer.press = (key) => {
    for (const state of ['pressed', 'released']) {
      fs.writeSync(keysFd, ` event5   KEYBOARD_KEY            +12.345s\t${key} (115) ${state} \n`);
    }
  };
  const stop = peer.stop.bind(peer);
  peer.stop = async () => {
    await stop();
    fs.closeSync(keysFd);
  };
  return peer;
}

function StartTouchui(dir, { display, brokerPort, zone, echo }) {
  const data = path.join(dir, 'touchui-data');
  fs.mkdirSync(path.join(data, 'backlight', 'panel'), { recursive: true });
  return new Peer('touchui', path.join(build, 'touchui', 'touchui'), [], {
    echo,
    env: {
      ...process.env, DISPLAY: display, QT_QPA_PLATFORM: 'xcb', NORVALE_MQTT_PORT: String(brokerPort),
      NORVALE_TOUCHUI_DATA_DIR: data, NORVALE_TOUCHUI_BACKLIGHT_DIR: path.join(data, 'backlight'),
      ...(zone ? { NORVALE_TOUCHUI_CONTROL_ZONE: zone } : {}), TOUCHUI_DEBUG: process.env.TOUCHUI_DEBUG || 'debug',
    },
  });
}

function StartZoneService(dir, { brokerPort, music, zone, args = [], env = {}, echo }) {
  const home = path.join(dir, 'home');
  fs.mkdirSync(home, { recursive: true });
  return new Peer('zone', process.execPath, [path.join(root, 'appliance', 'zone-service.js'),
    ...(zone ? ['--zone', zone] : []), ...args, ...(music ? [music] : [])], {
    echo,
    // The library index goes to the test's own state folder.
    env: { ...process.env, HOME: home, XDG_STATE_HOME: path.join(home, '.local', 'state'), STATE_DIRECTORY: '',
      NORVALE_MQTT_PORT: String(brokerPort), ...env },
  });
}

// One HTTP request on loopback: { status, headers, body }; rejects when no answer comes within timeoutMs.
function Get(port, requestPath, method = 'GET', timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, path: requestPath, method }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    });
    request.setTimeout(timeoutMs, () => request.destroy(new Error(`no answer to ${method} ${requestPath} within ${timeoutMs} ms`)));
    request.on('error', reject);
    request.end();
  });
}

// A TCP proxy on loopback in front of port that counts the bytes it passed on to its clients, so a test
// sees how much of an answer a client really read before it hung up.
function CountingProxy(port) {
  const proxy = { delivered: 0, open: 0 };
  const server = net.createServer((client) => {
    proxy.open++;
    const upstream = net.connect(port, '127.0.0.1');
    upstream.on('data', (chunk) => { proxy.delivered += chunk.length; });
    client.pipe(upstream);
    upstream.pipe(client);
    const end = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('close', () => { proxy.open--; end(); });
    client.on('error', end);
    upstream.on('close', end);
    upstream.on('error', end);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    proxy.port = server.address().port;
    proxy.close = () => new Promise((done) => server.close(() => done()));
    resolve(proxy);
  }));
}

function TempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `${name}-`));
}

module.exports = {
  Sleep, WaitFor, FreePort, Peer, Broker, StartVirtualDisplay, ScreenColour, Screenshot, ColourDistance,
  StartKeyremote, StartTouchui, StartZoneService, TempDir, CountingProxy, Get, root, build,
};
