'use strict';
// The audio files of a chaos run, made once per build tree with ffmpeg: several formats and lengths,
// served by the media server under /media/ and played as local files.
const { makeTone, mediaDir } = require('../audio-fixtures');

const FILES = [
  { name: 'chaos-3s.flac', seconds: 3, container: 'flac', codec: 'flac', args: [] },
  { name: 'chaos-30s.flac', seconds: 30, container: 'flac', codec: 'flac', args: [] },
  { name: 'chaos-12s.mp3', seconds: 12, container: 'mp3', codec: 'mp3', args: ['-b:a', '128k'] },
  { name: 'chaos-8s.ogg', seconds: 8, container: 'ogg', codec: 'vorbis', args: ['-c:a', 'libvorbis'] },
  { name: 'chaos-5s.wav', seconds: 5, container: 'wav', codec: 'pcm_s16le', args: [] },
  { name: 'chaos-10s.m4a', seconds: 10, container: 'mp4', codec: 'aac', args: ['-c:a', 'aac', '-b:a', '128k'] },
  { name: 'chaos-6s.opus', seconds: 6, container: 'ogg', codec: 'opus', args: ['-c:a', 'libopus', '-b:a', '96k'] },
];

function makeChaosMedia() {
  return FILES.map(({ name, seconds, container, codec, args }, i) => ({
    name, seconds, container, codec, file: makeTone(name, seconds, 220 + 110 * i, args),
  }));
}

module.exports = { makeChaosMedia, mediaDir };
