'use strict';
// The process's main thread as the kernel counts it (schedstat, in ms): time it ran on a CPU, and
// time it waited, runnable, for one. The figures of the script's thread leave out the waiting, so
// that they measure what held the thread and not how busy the machine was. Where the kernel keeps no
// such figures, zeros (no correction).
const fs = require('fs');

function threadTimes() {
  try {
    const [ran, waited] = fs.readFileSync('/proc/self/schedstat', 'utf8').split(' ').map(Number);
    return { ranMs: ran / 1e6 || 0, waitedMs: waited / 1e6 || 0 };
  } catch {
    return { ranMs: 0, waitedMs: 0 };
  }
}

module.exports = { threadTimes };
