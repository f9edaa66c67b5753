'use strict';
// A small generated album for the appliance tests: tagged FLAC tracks with an embedded cover of one
// colour, and beside them the kinds of file a real music folder holds that do not play cleanly.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const COVER_RGB = [40, 90, 200];
const ALBUM = 'A Test Album';
const ARTIST = 'Test Artist';

function Ffmpeg(args) {
  const result = spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', ...args], { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`ffmpeg failed: ${result.stderr}`);
}

// A FLAC file whose comment block claims a vendor string far longer than the block: the tags cannot be
// read, the audio can.
function BreakTags(file) {
  const bytes = fs.readFileSync(file);
  let pos = 4;
  for (;;) {
    const last = bytes[pos] & 0x80;
    const type = bytes[pos] & 0x7f;
    const length = bytes.readUIntBE(pos + 1, 3);
    if (type === 4) bytes.writeUInt32LE(0x7fffff00, pos + 4);
    pos += 4 + length;
    if (last || pos >= bytes.length) break;
  }
  fs.writeFileSync(file, bytes);
}

// Writes the album into dir (a folder named "music") and returns what the tests need to know.
function MakeAlbum(dir, { tracks = 6, seconds = 5, extras = true } = {}) {
  const music = path.join(dir, 'music');
  fs.mkdirSync(music, { recursive: true });
  const hex = COVER_RGB.map((v) => v.toString(16).padStart(2, '0')).join('');
  const cover = path.join(dir, 'cover.png');
  Ffmpeg(['-f', 'lavfi', '-i', `color=c=0x${hex}:s=300x300`, '-frames:v', '1', cover]);
  const list = [];
  for (let n = 1; n <= tracks; n++) {
    const file = path.join(music, `${String(n).padStart(2, '0')}-song.flac`);
    Ffmpeg(['-f', 'lavfi', '-i', `sine=frequency=${220 * n}:sample_rate=44100:duration=${seconds}`, '-i', cover,
      '-map', '0:a', '-map', '1:v', '-ac', '2', '-c:a', 'flac', '-c:v', 'png', '-disposition:v', 'attached_pic',
      '-metadata', `title=Song ${n}`, '-metadata', `artist=${ARTIST}`, '-metadata', `album=${ALBUM}`,
      '-metadata', `track=${n}`, file]);
    list.push({ file, title: `Song ${n}` });
  }
  const bad = {};
  if (extras) {
    // Its album is its folder's name, "music", so it comes after the tagged album.
    bad.brokenTags = path.join(music, `${String(tracks + 1).padStart(2, '0')}-broken.flac`);
    Ffmpeg(['-f', 'lavfi', '-i', `sine=frequency=330:sample_rate=44100:duration=${seconds}`, '-ac', '2',
      '-metadata', 'title=Never Read', bad.brokenTags]);
    BreakTags(bad.brokenTags);
    list.push({ file: bad.brokenTags, title: 'broken' });
    bad.notAudio = path.join(music, 'not-audio.flac');
    fs.writeFileSync(bad.notAudio, 'these are liner notes, not music\n'.repeat(50));
    // A link to nothing cannot be read, also by root.
    bad.unreadable = path.join(music, 'gone.flac');
    fs.symlinkSync(path.join(dir, 'no-such-file.flac'), bad.unreadable);
  }
  return { music, tracks: list, bad, coverRgb: COVER_RGB, album: ALBUM, artist: ARTIST };
}

module.exports = { MakeAlbum, BreakTags, COVER_RGB };
