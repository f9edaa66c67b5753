'use strict';
// Tracks from a media server's play queue: the queue's JSON ("MediaContainer" with its "Metadata" items).
// Items are played from the server (the engine fetches and caches them) and the
// engine is told about the queue so it pre-caches what comes later.
const crypto = require('crypto');
const log = require('./log');

const MAX_QUEUE_BYTES = 8 * 1024 * 1024;
const MAX_COVER_BYTES = 16 * 1024 * 1024;
const FETCH_TIMEOUT_MS = 15000;
const QUEUE_WINDOW = 500;
const RETRY_FIRST_MS = 1000;
const RETRY_MAX_MS = 60000;

function Text(value) {
  return typeof value === 'string' ? value.slice(0, 512) : '';
}

function IdText(value) {
  if (typeof value === 'string') return value.slice(0, 128);
  if (Number.isInteger(value)) return String(value);
  return '';
}

function WithToken(url, token) {
  if (!token) return url;
  const parsed = new URL(url);
  parsed.searchParams.set('X-Vorn-Token', token);
  return parsed.toString();
}

// Resolves { body } (a Buffer) or { error } (a short text). The body is read piece by piece and the
// request is aborted as soon as it passes limit, so a huge or endless answer costs no more than limit.
async function FetchBytes(url, limit) {
  const controller = new AbortController();
  let failure = null;
  // Ends the transfer; the first reason given is the one reported.
  const giveUp = (why) => {
    failure = failure || why;
    controller.abort();
    return { error: failure };
  };
  const timer = setTimeout(() => giveUp(`no answer within ${FETCH_TIMEOUT_MS / 1000} s`), FETCH_TIMEOUT_MS);
  const tooLarge = `the answer is larger than ${limit} bytes`;
  try {
    const response = await fetch(url, { signal: controller.signal });
    if (!response.ok) return giveUp(`HTTP status ${response.status}`);
    if (Number(response.headers.get('content-length') || 0) > limit) return giveUp(tooLarge);
    const chunks = [];
    let total = 0;
    const reader = response.body.getReader();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > limit) return giveUp(tooLarge);
      chunks.push(value);
    }
    return { body: Buffer.concat(chunks, total) };
  } catch (error) {
    return { error: failure || error.message };
  } finally {
    clearTimeout(timer);
  }
}

// A cover's bytes, or null; why it failed is logged.
async function LoadCover(url, thumb) {
  const { body, error } = await FetchBytes(url, MAX_COVER_BYTES);
  if (error) log.warn(`PlayQueue: cover ${thumb}: ${error}`);
  return body || null;
}

function PartsOf(element) {
  const media = Array.isArray(element.Media) ? element.Media : [];
  const parts = [];
  for (const m of media) {
    if (!m || typeof m !== 'object') continue;
    const part = Array.isArray(m.Part) && m.Part[0] && typeof m.Part[0] === 'object' ? m.Part[0] : null;
    if (!part || typeof part.key !== 'string') continue;
    parts.push({
      endpoint: part.key, container: Text(m.container), codec: Text(m.audioCodec),
      bitrate: Number.isInteger(m.bitrate) ? m.bitrate : 0,
    });
  }
  return parts;
}

// The tracks of a play queue document; elements without a playable part are left out.
function ParsePlayQueue(json, { server, token }) {
  let document;
  try {
    document = JSON.parse(json);
  } catch (error) {
    return { error: 'not JSON' };
  }
  const container = document && typeof document === 'object' ? document.MediaContainer : null;
  const metadata = container && Array.isArray(container.Metadata) ? container.Metadata : [];
  const tracks = [];
  for (const element of metadata) {
    if (!element || typeof element !== 'object') continue;
    const parts = PartsOf(element);
    const identifier = IdText(element.playQueueItemID);
    if (!parts.length || !identifier) continue;
    const duration = Number(element.duration);
    const thumb = Text(element.thumb);
    const coverUrl = thumb.startsWith('/') ? WithToken(`${server}${thumb}`, token) : '';
    tracks.push({
      key: crypto.createHash('sha1').update(`${server} ${identifier}`).digest('hex').slice(0, 20),
      identifier,
      path: `${server}${parts[0].endpoint}`,
      ratingKey: IdText(element.ratingKey),
      itemKey: Text(element.key),
      source: Text(element.source),
      title: Text(element.title) || identifier,
      artist: Text(element.grandparentTitle) || Text(element.originalTitle),
      album: Text(element.parentTitle),
      duration: Number.isFinite(duration) && duration > 0 ? duration / 1000 : 0,
      parts,
      cover: coverUrl ? { id: `url:${thumb}`, load: () => LoadCover(coverUrl, thumb) } : null,
    });
  }
  return { tracks };
}

// A media server's play queue as the zone's tracks. It is fetched at start and again whenever the zone has
// run out of tracks; a fetch that fails or finds nothing is tried again after a pause that doubles each
// time, up to a minute, so a server that is down at boot is picked up when it comes back.
class PlayQueueSource {
  constructor({ server, playQueue, token }, { retryFirstMs = RETRY_FIRST_MS, retryMaxMs = RETRY_MAX_MS } = {}) {
    this.m_server = server.replace(/\/+$/, '');
    this.m_playQueue = playQueue;
    this.m_token = token;
    this.m_source = `server://${new URL(this.m_server).host}/tolvar.appliance`;
    this.m_connections = [{ uri: this.m_server, local: true, relay: false }];
    this.m_retryFirstMs = retryFirstMs;
    this.m_retryMaxMs = retryMaxMs;
    this.m_delay = retryFirstMs;
    this.m_timer = null;
    this.m_refreshing = false;
    this.m_stopped = false;
    this.m_fetches = 0;
    this.m_playedSinceFetch = false;
  }

  itemFor(track, identifier, paused) {
    return {
      identifier, ratingKey: track.ratingKey || track.key, key: track.itemKey, connections: this.m_connections, paused,
      gain: -2000, source: track.source || this.m_source, token: this.m_token, duration: Math.round(track.duration * 1000),
      parts: track.parts,
    };
  }

  setUp(engine) {
    engine.setPlayQueue(this.m_source, '', this.m_playQueue, this.m_token, this.m_connections);
  }

  // One fetch: the tracks, or null when the queue could not be had (logged).
  async fetchOnce() {
    const where = `${this.m_server}${this.m_playQueue}`;
    const url = new URL(where);
    url.searchParams.set('window', String(QUEUE_WINDOW));
    this.m_fetches++;
    const { body, error } = await FetchBytes(WithToken(url.toString(), this.m_token), MAX_QUEUE_BYTES);
    if (error) {
      log.error(`PlayQueue: could not fetch ${where}: ${error}`);
      return null;
    }
    const parsed = ParsePlayQueue(body.toString('utf8'), { server: this.m_server, token: this.m_token });
    if (parsed.error) {
      log.error(`PlayQueue: the answer is ${parsed.error}`);
      return null;
    }
    log.info(`PlayQueue: ${parsed.tracks.length} tracks from ${where}`);
    return parsed.tracks;
  }

  // Something played: the next refresh may fetch at once.
  notePlayed() {
    this.m_playedSinceFetch = true;
    this.m_delay = this.m_retryFirstMs;
  }

  // Fetches until the queue holds tracks, then calls onTracks(tracks). A refresh while one is under way
  // does nothing; one that follows a fetch after which nothing played waits the current pause first, so a
  // queue of items that all fail does not make the service fetch in a loop.
  refresh(onTracks) {
    if (this.m_refreshing || this.m_stopped) return;
    this.m_refreshing = true;
    const attempt = async () => {
      this.m_timer = null;
      this.m_playedSinceFetch = false;
      const tracks = await this.fetchOnce();
      if (this.m_stopped) return;
      if (tracks && tracks.length) {
        this.m_refreshing = false;
        onTracks(tracks);
        return;
      }
      if (tracks) log.warn(`PlayQueue: ${this.m_server}${this.m_playQueue} is empty`);
      this.retryLater(attempt);
    };
    if (this.m_fetches > 0 && !this.m_playedSinceFetch) this.retryLater(attempt);
    else attempt();
  }

  retryLater(attempt) {
    log.info(`PlayQueue: fetching again in ${this.m_delay / 1000} s`);
    this.m_timer = setTimeout(attempt, this.m_delay);
    this.m_delay = Math.min(this.m_delay * 2, this.m_retryMaxMs);
  }

  stop() {
    this.m_stopped = true;
    if (this.m_timer) clearTimeout(this.m_timer);
    this.m_timer = null;
  }
}

module.exports = { PlayQueueSource, ParsePlayQueue, FetchBytes, MAX_QUEUE_BYTES, MAX_COVER_BYTES };
