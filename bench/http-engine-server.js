'use strict';
// The engine's local HTTP server driven by a script, for the HTTP benchmarks:
// /file answers with httpSendFile(FILE), anything else with a small fixed answer.
// Prints the port once listening; runs until killed.
const { AudioPlayer } = require('../engine/index.js');

const file = process.argv[2];
const player = new AudioPlayer();
player.httpSetRequestReceivedCallback((request) => {
  if (request.path === '/file') {
    player.httpSendFile(request.id, {}, file, () => {});
  } else {
    player.httpCompleteRequest(request.id, 200, { 'Content-Type': 'text/plain' }, 'ok', false, null, () => {});
  }
});
player.httpStart(0, (error, port) => {
  if (port < 0) {
    console.error('engine server failed to listen');
    process.exit(1);
  }
  console.log(port);
});
