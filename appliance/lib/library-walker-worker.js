'use strict';
// The library's walker thread: walks the tree it is given and posts each folder's listing, then { done }.
const { parentPort, workerData } = require('worker_threads');
const { WalkTree } = require('./folder-walk');

WalkTree(workerData.dir, workerData, (listing) => parentPort.postMessage(listing));
parentPort.postMessage({ done: true });
