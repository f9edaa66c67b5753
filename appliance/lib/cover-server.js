'use strict';
// Serves the tracks' cover art on the engine's local HTTP server at "/image/<key>", scaled with ffmpeg to
// fit the asked width and height, as JPEG. Only keys this service handed out are served; scaled images are
// kept as files in a private folder (the server sends files straight from disk) and the oldest are deleted.
const crypto = require('crypto');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const log = require('./log');

const NO_IMAGE = 'NO_IMAGE';
const DEFAULT_SIZE = 402;
const MAX_SIZE = 2048;
const MAX_COVER_BYTES = 32 * 1024 * 1024;
const SCALE_TIMEOUT_MS = 20000;
const KEPT_FILES = 64;

// The whole file, or null when it cannot be read or is larger than limit.
async function ReadLimited(file, limit) {
  try {
    const stat = await fs.promises.stat(file);
    if (!stat.isFile() || stat.size > limit) return null;
    return await fs.promises.readFile(file);
  } catch (error) {
    return null;
  }
}

function Size(text) {
  const n = Number.parseInt(text, 10);
  if (!Number.isFinite(n) || n <= 0) return DEFAULT_SIZE;
  return Math.min(n, MAX_SIZE);
}

class CoverServer {
  constructor(engine, { host = '127.0.0.1', cacheDir } = {}) {
    this.m_engine = engine;
    this.m_host = host;
    this.m_port = -1;
    this.m_sources = new Map(); // key -> a track's cover: { id, file } or { id, load() -> Buffer or null }
    this.m_dir = cacheDir || fs.mkdtempSync(path.join(os.tmpdir(), 'norvale-covers-'));
    this.m_kept = [];
    this.m_chain = Promise.resolve();
  }

  get serverUrl() { return this.m_port > 0 ? `${this.m_host}:${this.m_port}` : ''; }
  get port() { return this.m_port; }

  start(port) {
    return new Promise((resolve) => {
      this.m_engine.httpSetRequestReceivedCallback((request) => this.onRequest(request));
      this.m_engine.httpStart(port, (error, actual) => {
        this.m_port = actual;
        if (actual > 0) log.info(`Covers: serving on port ${actual}`);
        else log.error(`Covers: the HTTP server could not listen on port ${port}`);
        resolve(actual);
      });
    });
  }

  // The key the display asks for, one per picture (a folder's cover file serves all its tracks).
  imageKey(track) {
    const source = track.cover;
    if (!source || !source.id) return NO_IMAGE;
    const key = crypto.createHash('sha1').update(source.id).digest('hex').slice(0, 24);
    this.m_sources.set(key, source);
    return key;
  }

  answer(id, status, text) {
    this.m_engine.httpCompleteRequest(id, status, { 'Content-Type': 'text/plain' }, text, false, () => {});
  }

  onRequest(request) {
    const match = /^\/image\/([0-9a-f]{24})$/.exec(request.path || '');
    if (request.method !== 'get' || !match) return this.answer(request.id, 404, 'not found');
    const source = this.m_sources.get(match[1]);
    if (!source) return this.answer(request.id, 404, 'not found');
    const query = new URLSearchParams(request.query || '');
    const width = Size(query.get('width'));
    const height = Size(query.get('height'));
    // One scaling at a time: a burst of requests cannot start a crowd of ffmpeg processes. A request that
    // fails is answered on its own and the chain goes on with the next one.
    this.m_chain = this.m_chain.then(() => this.serve(request.id, match[1], source, width, height))
      .catch((error) => {
        log.warn(`Covers: the picture "${source.id}" failed: ${error.message || error}`);
        this.answer(request.id, 500, 'cover failed');
      });
  }

  async serve(id, key, source, width, height) {
    const file = path.join(this.m_dir, `${key}-${width}x${height}.jpg`);
    if (!fs.existsSync(file)) {
      const input = source.load ? await source.load().catch(() => null) : null;
      if (source.load && !input) return this.answer(id, 404, 'no picture');
      const ok = await this.scale(source.file || null, input, file, width, height);
      if (!ok) {
        log.warn(`Covers: the picture "${source.id}" could not be scaled`);
        return this.answer(id, 415, 'not an image');
      }
      this.keep(file);
    }
    log.debug(`Covers: sending ${path.basename(file)}`);
    this.m_engine.httpSendFile(id, { 'Content-Type': 'image/jpeg' }, file, () => {});
  }

  keep(file) {
    this.m_kept.push(file);
    while (this.m_kept.length > KEPT_FILES) fs.rm(this.m_kept.shift(), { force: true }, () => {});
  }

  // ffmpeg reads the picture from stdin only, through the image demuxer and the pipe protocol: a cover file
  // that is really a playlist or a script cannot make it open other files or URLs.
  async scale(inputFile, inputBytes, output, width, height) {
    if (inputFile) inputBytes = await ReadLimited(inputFile, MAX_COVER_BYTES);
    if (!inputBytes || inputBytes.length > MAX_COVER_BYTES) return false;
    const partial = `${output}.partial.jpg`;
    return new Promise((resolve) => {
      const child = spawn('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-protocol_whitelist', 'pipe,file',
        '-f', 'image2pipe', '-i', 'pipe:0', '-frames:v', '1',
        '-vf', `scale=${width}:${height}:force_original_aspect_ratio=decrease`,
        '-q:v', '3', '-f', 'image2', '-c:v', 'mjpeg', partial], { stdio: ['pipe', 'ignore', 'ignore'] });
      const timer = setTimeout(() => child.kill('SIGKILL'), SCALE_TIMEOUT_MS);
      child.stdin.on('error', () => {});
      child.stdin.end(inputBytes);
      child.on('error', () => {});
      child.on('close', (code) => {
        clearTimeout(timer);
        if (code === 0) {
          fs.rename(partial, output, (error) => resolve(!error));
        } else {
          fs.rm(partial, { force: true }, () => resolve(false));
        }
      });
    });
  }

  close() {
    return new Promise((resolve) => this.m_engine.httpStop(() => resolve()))
      .finally(() => fs.rmSync(this.m_dir, { recursive: true, force: true }));
  }
}

module.exports = { CoverServer, NO_IMAGE };
