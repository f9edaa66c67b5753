'use strict';
// The driver's side of the watchdog protocol: every engine call is announced before it is made and
// again when it answers (its callback ran, or, for a call without callback, it returned), so the
// watchdog knows which call is stuck. How long the script's thread spent inside each call is
// reported too, less the time it waited for a CPU meanwhile, with the part of it that ran on a CPU.
// Messages go over the IPC channel to the parent.
const { performance } = require('perf_hooks');
const { threadTimes } = require('./thread-times');

// Arguments as a short text for the report (items are large).
function describe(args) {
  return args.map((arg) => {
    if (arg && typeof arg === 'object') {
      if (arg.identifier !== undefined) {
        const part = arg.parts && arg.parts[0] ? arg.parts[0].endpoint : 'no parts';
        return `{${arg.identifier} ${part}${arg.duration ? ` duration ${arg.duration}` : ''}}`;
      }
      return JSON.stringify(arg).slice(0, 120);
    }
    return JSON.stringify(arg);
  }).join(', ');
}

// What a call is about, for the watchdog's account of each item: enqueue's item, remove's identifier,
// a seek's target.
function subject(method, args) {
  const [first] = args;
  if (first && typeof first === 'object' && first.identifier !== undefined) {
    return { identifier: first.identifier, paused: Boolean(first.paused), realtime: /\/realtime$/.test(first.key || '') };
  }
  if (method === 'remove') return { identifier: first };
  if (method === 'seekTime') return { seekMs: first };
  return method === 'seekRelative' ? { seekByMs: first } : undefined;
}

class Reporter {
  constructor(player, send) {
    this.player = player;
    this.send = send;
    this.nextId = 1;
    this.open = new Set();
  }

  start(method, args) {
    const id = this.nextId++;
    this.open.add(id);
    this.send({ t: 'start', id, name: method, args: describe(args), subject: subject(method, args) });
    return id;
  }

  // Runs the synchronous part of a call and reports its length, less waiting for a CPU.
  timed(id, method, args, worker) {
    const before = threadTimes();
    const began = performance.now();
    try {
      return this.player[method](...args);
    } finally {
      const ms = performance.now() - began;
      const after = threadTimes();
      const waitedMs = Math.min(ms, after.waitedMs - before.waitedMs);
      const ranMs = Math.min(ms - waitedMs, after.ranMs - before.ranMs);
      this.send({ t: 'returned', id, name: method, worker, ms: ms - waitedMs, ranMs, waitedMs });
    }
  }

  end(id) {
    this.open.delete(id);
    this.send({ t: 'end', id });
  }

  // An engine method that answers through its callback (appended to args); resolves with [error, result].
  call(method, ...args) {
    const id = this.start(method, args);
    return new Promise((resolve) => {
      let answered = false;
      const callback = (error, result) => {
        if (answered) {
          this.send({ t: 'twice', id, name: method });
          return;
        }
        answered = true;
        this.end(id);
        resolve([error, result]);
      };
      try {
        this.timed(id, method, [...args, callback], true);
      } catch (error) {
        // Only a wrong argument count throws; the call is over.
        answered = true;
        this.end(id);
        resolve([String(error), undefined]);
      }
    });
  }

  // An engine method without callback: it has answered when it returns.
  sync(method, ...args) {
    const id = this.start(method, args);
    try {
      return this.timed(id, method, args, false);
    } finally {
      this.end(id);
    }
  }
}

module.exports = { Reporter };
