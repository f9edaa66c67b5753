'use strict';
// The library's walker thread: walks the tree it is given and posts the folders' listings a batch at a time
// (fewer messages, fewer thread switches), then { done }.
const { parentPort, workerData } = require('worker_threads');
const { WalkTree } = require('./folder-walk');

const BATCH = 32;
let batch = [];
WalkTree(workerData.dir, workerData, (listing) => {
  batch.push(listing);
  if (batch.length >= BATCH) {
    parentPort.postMessage({ listings: batch });
    batch = [];
  }
});
parentPort.postMessage({ listings: batch, done: true });
