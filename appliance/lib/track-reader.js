'use strict';
// Reads one music file into a track record: tags through music-metadata, and where the tags cannot be
// read, ffprobe decides whether the file still holds audio the engine can play (named from its file name).
const crypto = require('crypto');
const { execFile } = require('child_process');
const fs = require('fs');
const path = require('path');
const { ReadFlacHead } = require('./flac-head');
const { FlacFields } = require('./flac-tags');

// Extension -> the container and codec the engine's part record names. The engine probes the file
// itself; these only hint at the format.
const FORMATS = {
  '.flac': ['flac', 'flac'], '.mp3': ['mp3', 'mp3'], '.m4a': ['mp4', 'aac'], '.mp4': ['mp4', 'aac'],
  '.aac': ['aac', 'aac'], '.ogg': ['ogg', 'vorbis'], '.oga': ['ogg', 'vorbis'], '.wav': ['wav', 'pcm'],
  '.aif': ['aiff', 'pcm'], '.aiff': ['aiff', 'pcm'], '.aifc': ['aiff', 'pcm'], '.ape': ['ape', 'ape'],
  '.mpc': ['mpc', 'musepack'], '.dsf': ['dsf', 'dsd'], '.dff': ['dff', 'dsd'],
};
const PROBE_TIMEOUT_MS = 15000;

let musicMetadata = null;
async function MusicMetadata() {
  if (!musicMetadata) musicMetadata = await import('music-metadata');
  return musicMetadata;
}

function IsMusicFileName(name) {
  return Object.prototype.hasOwnProperty.call(FORMATS, path.extname(name).toLowerCase());
}

function TrackKey(file) {
  return crypto.createHash('sha1').update(file).digest('hex').slice(0, 20);
}

// A tag value that is text of reasonable length, else ''. Zero characters are dropped: they end a piece
// of a sort key.
function Text(value, max = 512) {
  if (Array.isArray(value)) value = value.find((v) => typeof v === 'string');
  // eslint-disable-next-line no-control-regex
  return typeof value === 'string' ? value.replace(/\u0000/g, '').trim().slice(0, max) : '';
}

function Count(value) {
  const n = Number(value);
  return Number.isInteger(n) && n > 0 && n < 100000 ? n : 0;
}

// "03 - Title.flac" -> track 3, title "Title".
function FromFileName(file) {
  const base = path.basename(file, path.extname(file));
  const match = /^(\d{1,3})[\s._-]*(.*)$/.exec(base);
  return { track: match ? Number(match[1]) : 0, title: (match && match[2]) || base };
}

function Probe(file) {
  return new Promise((resolve) => {
    // Local files only: a "music file" that is a playlist of URLs makes no network requests.
    execFile('ffprobe', ['-v', 'error', '-protocol_whitelist', 'file', '-show_entries', 'stream=codec_type,codec_name:format=duration',
      '-of', 'json', file], { timeout: PROBE_TIMEOUT_MS, maxBuffer: 1 << 20 }, (error, stdout) => {
      if (error) return resolve(null);
      try {
        const info = JSON.parse(stdout);
        const audio = (info.streams || []).find((s) => s && s.codec_type === 'audio');
        if (!audio) return resolve(null);
        // A container the probe only guessed from the name has no length: that is not audio.
        const duration = Number(info.format && info.format.duration);
        resolve(Number.isFinite(duration) && duration > 0 ? { duration } : null);
      } catch (e) {
        resolve(null);
      }
    });
  });
}

function Record(file, fields) {
  const [container, codec] = FORMATS[path.extname(file).toLowerCase()];
  const fallback = FromFileName(file);
  return {
    key: TrackKey(file),
    path: file,
    container,
    codec,
    title: fields.title || fallback.title,
    artist: fields.artist || '',
    album: fields.album || path.basename(path.dirname(file)),
    albumArtist: fields.albumArtist || fields.artist || '',
    disc: fields.disc || 0,
    track: fields.track || fallback.track,
    duration: fields.duration || 0,
    embeddedCover: Boolean(fields.embeddedCover),
  };
}

// Tags and format of a file: music-metadata's answer, or { quick } with the fields of a plain FLAC file. A
// FLAC file's metadata blocks are read in one piece; the plain ones need no more, the others are parsed
// from memory, which costs a fraction of the parser's own small reads.
async function ParseTags(file) {
  let head = null;
  if (path.extname(file).toLowerCase() === '.flac') {
    head = ReadFlacHead(file);
    const quick = head && FlacFields(head);
    if (quick) return { quick: quick.fields };
  }
  const mm = await MusicMetadata();
  if (head) return mm.parseBuffer(head, { mimeType: 'audio/flac', size: head.length }, { duration: true });
  return mm.parseFile(file, { duration: true });
}

// The fields of a plain FLAC file, held to the same limits as music-metadata's.
function QuickFields(fields) {
  return {
    title: Text(fields.title), artist: Text(fields.artist), album: Text(fields.album), albumArtist: Text(fields.albumArtist),
    disc: Count(fields.disc), track: Count(fields.track),
    duration: Number.isFinite(fields.duration) && fields.duration > 0 ? fields.duration : 0,
    embeddedCover: fields.embeddedCover,
  };
}

// Resolves { track } for a playable file, or { error, reason } saying why it was skipped. Warnings (tags
// that could not be read from a file that plays) come back as { track, warning }.
async function ReadTrack(file) {
  let metadata;
  try {
    metadata = await ParseTags(file);
  } catch (error) {
    if (error && (error.code === 'EACCES' || error.code === 'ENOENT' || error.code === 'EISDIR' ||
        error.code === 'ELOOP' || error.code === 'EPERM' || error.code === 'EIO')) {
      return { error: 'unreadable', reason: error.message };
    }
    const probed = await Probe(file);
    if (!probed) return { error: 'not audio', reason: (error && error.message) || String(error) };
    return { track: Record(file, { duration: probed.duration }), warning: `tags unreadable: ${error && error.message}` };
  }
  if (metadata.quick) return { track: Record(file, QuickFields(metadata.quick)) };
  const format = metadata.format || {};
  if (!format.sampleRate && !format.duration) {
    const probed = await Probe(file);
    if (!probed) return { error: 'not audio', reason: 'no audio stream' };
    return { track: Record(file, { duration: probed.duration }), warning: 'no audio format in its tags' };
  }
  const common = metadata.common || {};
  const duration = Number(format.duration);
  return {
    track: Record(file, {
      title: Text(common.title),
      artist: Text(common.artist) || Text(common.artists),
      album: Text(common.album),
      albumArtist: Text(common.albumartist),
      disc: Count(common.disk && common.disk.no),
      track: Count(common.track && common.track.no),
      duration: Number.isFinite(duration) && duration > 0 ? duration : 0,
      embeddedCover: Array.isArray(common.picture) && common.picture.some((p) => p && p.data && p.data.length),
    }),
  };
}

// ReadTrack's answer with the file's size and time after the read ({ size, mtime }, or { gone } when it
// vanished), so that a file that changed while it was read is seen. For the tag reader threads.
async function ReadTrackChecked(file) {
  let result;
  try {
    result = await ReadTrack(file);
  } catch (error) {
    result = { error: 'unreadable', reason: (error && error.message) || String(error) };
  }
  try {
    const after = fs.statSync(file);
    result.after = { size: after.size, mtime: after.mtimeMs };
  } catch (error) {
    result.after = { gone: error.code === 'ENOENT' || error.code === 'ENOTDIR' };
  }
  return result;
}

// The embedded picture of a file (the front cover when it is marked), or null.
async function ReadEmbeddedCover(file) {
  try {
    const mm = await MusicMetadata();
    const metadata = await mm.parseFile(file, { duration: false });
    const picture = mm.selectCover(metadata.common && metadata.common.picture);
    return picture && picture.data && picture.data.length ? Buffer.from(picture.data) : null;
  } catch (error) {
    return null;
  }
}

module.exports = { ReadTrack, ReadTrackChecked, ReadEmbeddedCover, IsMusicFileName, TrackKey, FORMATS };
