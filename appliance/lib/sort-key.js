'use strict';
// A track's place in album order as one byte string, so the index sorts it (byte by byte) exactly as the
// service always ordered tracks: album (letter case ignored), album artist, folder, disc, track, path.
// Text is written as UTF-16 big-endian, which bytewise compares like JavaScript compares strings, each
// piece ended by a zero unit so that a shorter text sorts before a longer one it begins.
const path = require('path');

function TextPart(text) {
  // eslint-disable-next-line no-control-regex
  const bytes = Buffer.from(`${String(text).replace(/\u0000/g, '')}\u0000`, 'utf16le');
  return bytes.swap16();
}

function NumberPart(n) {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32BE(Math.max(0, Math.min(0xffffffff, Math.trunc(Number(n) || 0))));
  return bytes;
}

function SortKey(track) {
  return Buffer.concat([TextPart((track.album || '').toLowerCase()), TextPart(track.albumArtist || ''),
    TextPart(path.dirname(track.path)), NumberPart(track.disc), NumberPart(track.track), TextPart(track.path)]);
}

module.exports = { SortKey };
