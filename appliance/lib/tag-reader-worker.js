'use strict';
// A worker thread of the TagReaderPool: reads the files it is sent and answers with their track records.
const { parentPort } = require('worker_threads');
const { ReadTrackChecked } = require('./track-reader');

parentPort.on('message', async ({ id, file }) => {
  parentPort.postMessage({ id, result: await ReadTrackChecked(file) });
});
