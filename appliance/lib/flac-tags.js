'use strict';
// The few fields the library keeps, read straight from a FLAC file's metadata blocks (as ReadFlacHead
// returns them): length from STREAMINFO, title, artists, album, disc and track from the Vorbis comment, and
// whether a PICTURE block holds a picture. Anything out of the ordinary (a length past its block, a tag
// given twice, a number that is not plain, a picture inside the comment) answers null, and the caller reads
// the file with music-metadata instead: this only takes the common case off its hands.

const STREAMINFO = 0;
const VORBIS_COMMENT = 4;
const PICTURE = 6;
const FIELDS = { TITLE: 'title', ARTIST: 'artist', ALBUM: 'album', ALBUMARTIST: 'albumArtist', DISCNUMBER: 'disc',
  TRACKNUMBER: 'track' };
// Keys that music-metadata reads into the same fields in its own ways.
const ELSEWHERE = new Set(['ARTISTS', 'ALBUM ARTIST', 'ALBUMARTISTS', 'METADATA_BLOCK_PICTURE', 'COVERART', 'DISCTOTAL',
  'TRACKTOTAL', 'TOTALDISCS', 'TOTALTRACKS']);
const NUMBER = /^\s*(\d{1,5})\s*(?:\/\s*\d{0,5}\s*)?$/;

// The comment's tags as { KEY: value }, or null when it is not plain.
function ParseComment(bytes, start, end) {
  let pos = start;
  const u32 = () => {
    if (pos + 4 > end) return -1;
    const v = bytes.readUInt32LE(pos);
    pos += 4;
    return v;
  };
  const vendor = u32();
  if (vendor < 0 || pos + vendor > end) return null;
  pos += vendor;
  const count = u32();
  if (count < 0) return null;
  const tags = {};
  for (let i = 0; i < count; i++) {
    const length = u32();
    if (length < 0 || pos + length > end) return null;
    const text = bytes.toString('utf8', pos, pos + length);
    pos += length;
    const eq = text.indexOf('=');
    if (eq <= 0) continue;
    const key = text.slice(0, eq).toUpperCase();
    if (ELSEWHERE.has(key)) return null;
    if (!FIELDS[key]) continue;
    if (tags[key] !== undefined) return null;
    tags[key] = text.slice(eq + 1);
  }
  return tags;
}

// bytes: "fLaC" and all metadata blocks. Resolves { fields, sampleRate } or null (see above).
function FlacFields(bytes) {
  if (bytes.length < 8 || bytes.toString('latin1', 0, 4) !== 'fLaC') return null;
  let pos = 4;
  let duration = 0;
  let sampleRate = 0;
  let tags = {};
  let embeddedCover = false;
  for (;;) {
    if (pos + 4 > bytes.length) return null;
    const last = bytes[pos] & 0x80;
    const type = bytes[pos] & 0x7f;
    const start = pos + 4;
    const end = start + bytes.readUIntBE(pos + 1, 3);
    if (end > bytes.length) return null;
    if (type === STREAMINFO) {
      if (end - start < 34) return null;
      // 20 bits of sample rate, 3 of channels, 5 of bits per sample, 36 of total samples.
      sampleRate = (bytes[start + 10] << 12) | (bytes[start + 11] << 4) | (bytes[start + 12] >> 4);
      const samples = (bytes[start + 13] & 0x0f) * 2 ** 32 + bytes.readUInt32BE(start + 14);
      if (!sampleRate || !samples) return null;
      duration = samples / sampleRate;
    } else if (type === VORBIS_COMMENT) {
      tags = ParseComment(bytes, start, end);
      if (!tags) return null;
    } else if (type === PICTURE) {
      // Type, MIME type, description, width, height, depth, colours, then the data's length.
      let p = start + 4;
      if (p + 4 > end) return null;
      p += 4 + bytes.readUInt32BE(p);
      if (p + 4 > end) return null;
      p += 4 + bytes.readUInt32BE(p) + 16;
      if (p + 4 > end || p + 4 + bytes.readUInt32BE(p) > end) return null;
      if (bytes.readUInt32BE(p) > 0) embeddedCover = true;
    }
    pos = end;
    if (last) break;
  }
  if (!sampleRate) return null;
  const fields = { duration, embeddedCover };
  for (const [key, value] of Object.entries(tags)) {
    const name = FIELDS[key];
    if (name === 'disc' || name === 'track') {
      const match = NUMBER.exec(value);
      if (!match) return null;
      fields[name] = Number(match[1]);
    } else {
      fields[name] = value;
    }
  }
  return { fields, sampleRate };
}

module.exports = { FlacFields };
