'use strict';
// The engine process that playback-cpu measures: it only plays one local file on the JACK route
// (TESSARA_JACK and JACK_DEFAULT_SERVER come from the environment) and prints "playing" once the
// engine says so. No log or state callbacks: nothing here wakes the process but the engine itself.
const path = require('node:path');
const { AudioPlayer } = require('../engine/index.js');

const file = process.argv[2];
const format = path.extname(file).slice(1);
const player = new AudioPlayer();
player.enqueue({
  identifier: 'bench',
  ratingKey: 'bench',
  connections: [],
  gain: -2000, // no gain: nothing but playback between the decoder and the mixer
  parts: [{ endpoint: `file://${file}`, container: format, codec: format, sampleRate: 44100, channels: 2 }],
}, () => {
  const poll = () => player.getState((error, record) => {
    if (record && record.state === 'playing' && record.time > 0) process.stdout.write('playing\n');
    else setTimeout(poll, 50);
  });
  poll();
});
