'use strict';
// A track's place in album order as one byte string, so the index sorts it (byte by byte) exactly as the
// service always ordered tracks: album (letter case ignored), album artist, folder, disc, track, file name.
// Text is written as CESU-8 (UTF-8 with each UTF-16 unit on its own), whose bytes compare as JavaScript
// compares strings; each piece ends in a zero byte, so a shorter text sorts before a longer one it begins.
const path = require('path');

// Each UTF-16 unit as UTF-8 would write that code point; only texts with surrogates need it spelt out.
function Cesu8(text) {
  if (!/[\ud800-\udfff]/.test(text)) return Buffer.from(text, 'utf8');
  const bytes = [];
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes.push(c);
    else if (c < 0x800) bytes.push(0xc0 | (c >> 6), 0x80 | (c & 0x3f));
    else bytes.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 0x3f), 0x80 | (c & 0x3f));
  }
  return Buffer.from(bytes);
}

function TextPart(text) {
  // eslint-disable-next-line no-control-regex
  return Buffer.concat([Cesu8(String(text).replace(/\u0000/g, '')), Buffer.alloc(1)]);
}

function NumberPart(n) {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32BE(Math.max(0, Math.min(0xffffffff, Math.trunc(Number(n) || 0))));
  return bytes;
}

// Within one folder, comparing paths is comparing file names.
function SortKey(track) {
  return Buffer.concat([TextPart((track.album || '').toLowerCase()), TextPart(track.albumArtist || ''),
    TextPart(path.dirname(track.path)), NumberPart(track.disc), NumberPart(track.track),
    TextPart(path.basename(track.path))]);
}

module.exports = { SortKey };
