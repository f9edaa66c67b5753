'use strict';
// What the script's thread does while its event loop stands still: a worker thread watches a counter
// that the loop bumps every SAMPLE_MS and, while it does not move, reads the thread's current system
// call from /proc every POLL_MS. When the loop moves again after a stall it reports how long the
// thread was seen in each state: in a system call other than the loop's idle wait (held: a lock, I/O,
// a sleep), running outside any system call (on a CPU, or not at all when the machine took the CPU
// away from the whole virtual machine), or in the loop's idle wait.
const fs = require('fs');
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');

const POLL_MS = 5;
// A stall shorter than this is not reported.
const REPORT_MS = 20;
// x86-64 numbers of the calls a thread can wait in; the epoll waits are the loop's idle wait.
const SYSCALLS = {
  0: 'read', 1: 'write', 7: 'poll', 17: 'pread64', 18: 'pwrite64', 20: 'writev', 35: 'nanosleep', 44: 'sendto',
  46: 'sendmsg', 47: 'recvmsg', 202: 'futex', 230: 'clock_nanosleep', 232: 'epoll_wait', 257: 'openat',
  281: 'epoll_pwait', 441: 'epoll_pwait2',
};
const IDLE = new Set(['232', '281', '441']);

function readProc(file) {
  try {
    return fs.readFileSync(file, 'utf8').trim();
  } catch {
    return '?';
  }
}

// The worker's side.
function watch({ counter, tid }) {
  const ticks = new Int32Array(counter);
  const pause = new Int32Array(new SharedArrayBuffer(4));
  let seen = Atomics.load(ticks, 0);
  let since = Date.now();
  let polledAt = since;
  let stall = null;
  for (;;) {
    Atomics.wait(pause, 0, 0, POLL_MS);
    const now = Date.now();
    // A worker that did not run for a while cannot tell what happened meanwhile.
    const step = Math.min(now - polledAt, 2 * POLL_MS);
    polledAt = now;
    const tick = Atomics.load(ticks, 0);
    if (tick !== seen) {
      if (stall && now - since >= REPORT_MS) parentPort.postMessage({ ...stall, endAt: now, stallMs: now - since });
      seen = tick;
      since = now;
      stall = null;
      continue;
    }
    if (now - since < 2 * POLL_MS) continue;
    stall = stall || { heldMs: 0, runningMs: 0, idleMs: 0, held: null };
    const [number] = readProc(`/proc/self/task/${tid}/syscall`).split(' ');
    if (number === 'running') {
      stall.runningMs += step;
    } else if (IDLE.has(number)) {
      stall.idleMs += step;
    } else {
      stall.heldMs += step;
      stall.held = stall.held || `${SYSCALLS[number] || `system call ${number}`}`
        + ` (kernel wait channel ${readProc(`/proc/self/task/${tid}/wchan`) || 'none'})`;
    }
  }
}

class LoopStallSampler {
  // onStall({ endAt, stallMs, heldMs, runningMs, idleMs, held }): a stall ended (Date.now() times).
  constructor(onStall) {
    const counter = new SharedArrayBuffer(4);
    this.ticks = new Int32Array(counter);
    this.worker = new Worker(__filename, { workerData: { counter, tid: process.pid } });
    this.worker.on('message', onStall);
    this.worker.unref();
  }

  // The loop ran.
  tick() {
    Atomics.add(this.ticks, 0, 1);
  }
}

if (!isMainThread && workerData && workerData.counter) watch(workerData);

module.exports = { LoopStallSampler, POLL_MS };
