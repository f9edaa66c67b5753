'use strict';
// The process's threads as the kernel counts them (schedstat, in ms): time a thread ran on a CPU,
// and time it waited, runnable, for one. The figures of the script's thread leave out waiting for a
// CPU, its own and that of any other thread of the process (a thread that holds a lock the script's
// thread needs, libuv's work queue among them, may be waiting for a CPU meanwhile), so that they
// measure what held the thread and not how busy the machine was. Where the kernel keeps no such
// figures, zeros (no correction).
const fs = require('fs');

function readTimes(file) {
  try {
    const [ran, waited] = fs.readFileSync(file, 'utf8').split(' ').map(Number);
    return { ranMs: ran / 1e6 || 0, waitedMs: waited / 1e6 || 0 };
  } catch {
    return { ranMs: 0, waitedMs: 0 };
  }
}

// The main thread's times.
function threadTimes() {
  return readTimes('/proc/self/schedstat');
}

// Each thread's waiting time, by thread id.
function waitsByThread() {
  const waits = new Map();
  let tasks = [];
  try {
    tasks = fs.readdirSync('/proc/self/task');
  } catch {
    return waits;
  }
  for (const tid of tasks) waits.set(tid, readTimes(`/proc/self/task/${tid}/schedstat`).waitedMs);
  return waits;
}

// The longest that any one thread waited for a CPU between two readings of waitsByThread().
function longestWait(before, after) {
  let longest = 0;
  for (const [tid, waited] of after) longest = Math.max(longest, waited - (before.get(tid) ?? waited));
  return longest;
}

// Keeps a reading per heartbeat, so that a slow moment can be set against the waiting of every
// thread since the heartbeat before the last one.
class ProcessWaits {
  constructor() {
    this.readings = [waitsByThread(), waitsByThread()];
  }

  beat() {
    this.readings = [this.readings[1], waitsByThread()];
  }

  sinceLastBeats() {
    return longestWait(this.readings[0], waitsByThread());
  }
}

module.exports = { threadTimes, ProcessWaits };
