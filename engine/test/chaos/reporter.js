'use strict';
// The driver's side of the watchdog protocol: every engine call is announced before it is made and
// again when it answers (its callback ran, or, for a call without callback, it returned), so the
// watchdog knows which call is stuck. Messages go over the IPC channel to the parent.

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
    this.send({ t: 'start', id, name: method, args: describe(args) });
    return id;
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
        this.player[method](...args, callback);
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
      return this.player[method](...args);
    } finally {
      this.end(id);
    }
  }
}

module.exports = { Reporter };
