'use strict';
// Loads the engine, listens to its log and state, queues one item and prints what comes back.
const path = require('path');
const { AudioPlayer } = require('./index.js');

const player = new AudioPlayer();
const levelNames = ['ERROR', 'WARNING', 'INFO', 'DEBUG'];

player.setLoggerCallback(({ level, message }) => {
  console.log(`log   [${levelNames[level] || level}] ${message}`);
});

let finished = false;
player.setStateChangeCallback((state) => {
  console.log(`state ${JSON.stringify(state)}`);
  if (finished || state.state !== 'stopped') return;
  finished = true;
  player.getQueue((error, queue) => {
    console.log(`queue ${JSON.stringify(queue)}`);
    player.stop(() => {
      player.sendLog(2, 'demo: done');
      // The engine keeps the event loop alive for its events; leave once the last log line is out.
      setImmediate(() => process.exit(0));
    });
  });
});

player.setPlayerInfo({ clientIdentifier: 'demo', product: 'tolvar demo', platform: 'Linux' });
player.sendLog(2, 'demo: queueing one item');
player.enqueue({
  identifier: 'demo-1',
  connections: [],
  parts: [{ endpoint: `file://${path.resolve(__dirname, 'demo.js')}`, container: 'ogg', codec: 'opus' }],
  source: 'local://demo',
  ratingKey: '1',
}, () => {});
