'use strict';
// The front of a FLAC file that holds all of its metadata blocks (tags, pictures, stream info), read with
// one or two reads: the tags then parse from memory instead of through many small reads of the file.
const fs = require('fs');

const FIRST_READ = 64 * 1024;
// One buffer for every first read of this thread (the reads block, so no two overlap).
const firstRead = Buffer.allocUnsafe(FIRST_READ);
const MAX_METADATA = 16 * 1024 * 1024;

// How many bytes "fLaC" and the metadata blocks take, as far as bytes shows it: the full length, or -1
// when bytes is not the start of a FLAC stream, or Infinity when the blocks go on past a length limit.
function FlacMetadataLength(bytes, limit = MAX_METADATA) {
  if (bytes.length < 4 || bytes.toString('latin1', 0, 4) !== 'fLaC') return -1;
  let pos = 4;
  for (;;) {
    if (pos + 4 > bytes.length) return pos + 4 > limit ? Infinity : pos + 4;
    const last = bytes[pos] & 0x80;
    const end = pos + 4 + bytes.readUIntBE(pos + 1, 3);
    if (end > limit) return Infinity;
    if (last) return end;
    if (end > bytes.length) return end;
    pos = end;
  }
}

// The metadata part of file, or null when it is not a plain FLAC file or its blocks are too large
// (the caller then reads the file the slow way). Errors of the file system are thrown. The reads block:
// this runs on the tag reader threads, where waiting costs nobody else.
function ReadFlacHead(file) {
  const fd = fs.openSync(file, 'r');
  try {
    let bytes = firstRead;
    let filled = fs.readSync(fd, bytes, 0, bytes.length, 0);
    for (;;) {
      const length = FlacMetadataLength(bytes.subarray(0, filled));
      if (length < 0 || length === Infinity) return null;
      // A copy: the first read's buffer serves the next file.
      if (length <= filled) return Buffer.from(bytes.subarray(0, length));
      // A block header lies past what was read: read up to it (and the next header), then look again.
      const more = Buffer.allocUnsafe(length + 4);
      bytes.copy(more, 0, 0, filled);
      const got = fs.readSync(fd, more, filled, more.length - filled, filled);
      if (got === 0) return null;
      bytes = more;
      filled += got;
    }
  } finally {
    fs.closeSync(fd);
  }
}

module.exports = { FlacMetadataLength, ReadFlacHead };
