'use strict';
// A worker thread of the TagReaderPool: reads the files of each message and answers with their records.
const { parentPort } = require('worker_threads');
const { ReadTrackChecked } = require('./track-reader');

parentPort.on('message', async ({ id, files }) => {
  const results = [];
  for (const file of files) results.push(await ReadTrackChecked(file));
  parentPort.postMessage({ id, results });
});
