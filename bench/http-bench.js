'use strict';
// Shared by the HTTP benchmarks: starts the engine's server, Node's http module and nginx on
// loopback, measures each server process's own CPU time from /proc, runs the peers interleaved
// and prints medians. Every client run is checked (exit status, errors, byte counts); a run
// that fails stops the benchmark instead of printing a figure for it.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'http-bench-'));
const children = [];

function cleanup() {
  for (const child of children) {
    try { child.kill('SIGKILL'); } catch (_) { /* gone already */ }
  }
  fs.rmSync(work, { recursive: true, force: true });
}
process.on('exit', cleanup);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

function fail(message) {
  console.error(`${path.basename(process.argv[1])}: ${message}`);
  process.exit(1);
}

const ticksPerSecond = Number(spawnSync('getconf', ['CLK_TCK']).stdout.toString().trim()) || 100;

// User plus system CPU seconds of one process (all its threads), from /proc.
function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port) {
  for (let i = 0; i < 200; ++i) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  fail(`nothing listens on port ${port}`);
}

// A Node server script that prints its port once listening.
function startNodeServer(name, script, ...args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [script, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(child);
    child.on('exit', (code) => { if (!child.stopping) fail(`${name} server exited (${code})`); });
    child.stdout.once('data', (data) => resolve({ name, pid: child.pid, port: Number(data.toString().trim()) }));
  });
}

// nginx as one process (no master), so that its CPU is that of one pid; sendfile on.
async function startNginx(file) {
  const port = await freePort();
  const dir = path.join(work, 'nginx');
  fs.mkdirSync(path.join(dir, 'root'), { recursive: true });
  if (file) fs.symlinkSync(file, path.join(dir, 'root', 'file'));
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `
master_process off;
daemon off;
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  server {
    listen 127.0.0.1:${port};
    root ${dir}/root;
    location = /file { default_type application/octet-stream; }
    location / { default_type text/plain; return 200 "ok"; }
  }
}
`);
  const child = spawn('/usr/sbin/nginx', ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-g', 'user root;'],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  children.push(child);
  child.on('exit', (code) => { if (!child.stopping) fail(`nginx exited (${code})`); });
  await waitForPort(port);
  return { name: 'nginx', pid: child.pid, port };
}

function run(command, args) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (code) => resolve({ code, stdout, stderr }));
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// Runs measure(server) for each server in turn, `rounds` times; returns per-server lists of
// results, each with the server's CPU seconds over the run added as `cpu`.
async function interleave(servers, rounds, measure) {
  const results = new Map(servers.map((s) => [s.name, []]));
  for (let round = 1; round <= rounds; ++round) {
    for (const server of servers) {
      const before = cpuSeconds(server.pid);
      const result = await measure(server);
      result.cpu = cpuSeconds(server.pid) - before;
      results.get(server.name).push(result);
      console.log(`  round ${round} ${server.name}: ${result.describe()}`);
    }
  }
  return results;
}

module.exports = {
  root, work, fail, cpuSeconds, startNodeServer, startNginx, run, median, interleave,
  cores: os.cpus().length,
};
