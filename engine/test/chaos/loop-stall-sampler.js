'use strict';
// What the script's thread is doing while its event loop stands still: a worker thread watches a
// counter that the loop bumps every few ms, and once it has not moved for STALL_MS it reads the
// thread's current system call and kernel wait channel from /proc, once per stall. The loop's figures
// in the driver's heartbeat carry the last such sample.
const fs = require('fs');
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');

const STALL_MS = 30;
const POLL_MS = 5;
// x86-64 numbers of the calls a thread can wait in.
const SYSCALLS = {
  0: 'read', 1: 'write', 7: 'poll', 17: 'pread64', 18: 'pwrite64', 20: 'writev', 35: 'nanosleep', 44: 'sendto',
  46: 'sendmsg', 47: 'recvmsg', 202: 'futex', 230: 'clock_nanosleep', 232: 'epoll_wait', 257: 'openat',
  281: 'epoll_pwait', 441: 'epoll_pwait2',
};

function readProc(file) {
  try {
    return fs.readFileSync(file, 'utf8').trim();
  } catch {
    return '?';
  }
}

// The worker's side: poll the counter, sample a stall once.
function watch({ counter, tid }) {
  const ticks = new Int32Array(counter);
  const pause = new Int32Array(new SharedArrayBuffer(4));
  let seen = Atomics.load(ticks, 0);
  let since = Date.now();
  let sampled = false;
  for (;;) {
    Atomics.wait(pause, 0, 0, POLL_MS);
    const now = Date.now();
    const tick = Atomics.load(ticks, 0);
    if (tick !== seen) {
      seen = tick;
      since = now;
      sampled = false;
    } else if (!sampled && now - since >= STALL_MS) {
      sampled = true;
      const [number] = readProc(`/proc/self/task/${tid}/syscall`).split(' ');
      const call = SYSCALLS[number] || (number === 'running' ? 'running, in no system call' : `system call ${number}`);
      parentPort.postMessage(`${call} (kernel wait channel ${readProc(`/proc/self/task/${tid}/wchan`) || 'none'}),`
        + ` ${now - since} ms into a stall`);
    }
  }
}

class LoopStallSampler {
  constructor() {
    const counter = new SharedArrayBuffer(4);
    this.ticks = new Int32Array(counter);
    this.last = null;
    this.worker = new Worker(__filename, { workerData: { counter, tid: process.pid } });
    this.worker.on('message', (text) => { this.last = text; });
    this.worker.unref();
  }

  // The loop ran.
  tick() {
    Atomics.add(this.ticks, 0, 1);
  }

  // The last stall's sample since the previous take, or null.
  take() {
    const last = this.last;
    this.last = null;
    return last;
  }
}

if (!isMainThread && workerData && workerData.counter) watch(workerData);

module.exports = { LoopStallSampler };
