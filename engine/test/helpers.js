'use strict';
// Shared pieces of the script-level tests: the engine under test and small promise helpers.
const { AudioPlayer } = require('../index.js');

// Calls a worker method and resolves with [error, result] of its callback.
function callWorker(player, method, ...args) {
  return new Promise((resolve) => player[method](...args, (error, result) => resolve([error, result])));
}

// Resolves with the first value `take` returns for a stored callback's argument (undefined: keep waiting).
function waitFor(register, take) {
  return new Promise((resolve) => {
    register((arg) => {
      const value = take(arg);
      if (value !== undefined) resolve(value);
    });
  });
}

module.exports = { AudioPlayer, callWorker, waitFor };
