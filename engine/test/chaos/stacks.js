'use strict';
// Every thread's stack of a live process, through gdb, and a short summary of it: which thread
// waits in which function, so the report shows who waits for whom.
const { spawn } = require('child_process');

// gdb must not carry a sanitizer runtime that the engine's process has preloaded.
function gdbEnv() {
  const { LD_PRELOAD, ...env } = process.env;
  return { ...env, DEBUGINFOD_URLS: '' };
}

function dumpStacks(pid, timeoutMs = 120000) {
  return new Promise((resolve) => {
    const gdb = spawn('gdb', ['-p', String(pid), '-batch', '-nx', '-ex', 'set pagination off',
      '-ex', 'thread apply all bt'], { stdio: ['ignore', 'pipe', 'pipe'], env: gdbEnv() });
    let text = '';
    gdb.stdout.on('data', (chunk) => { text += chunk; });
    gdb.stderr.on('data', () => {});
    const timer = setTimeout(() => gdb.kill('SIGKILL'), timeoutMs);
    gdb.on('error', (error) => { clearTimeout(timer); resolve(`(gdb could not run: ${error.message})`); });
    gdb.on('close', () => { clearTimeout(timer); resolve(text || '(gdb printed nothing)'); });
  });
}

// The C library's and the kernel interface's own layers of a wait say nothing about who waits for what.
const PLUMBING = new RegExp(['^(__|do_futex_wait|futex_wait|lll_mutex_lock_optimized|syscall$|clone3?$|start_thread$',
  'std::__|std::_[A-Z]|std::thread::_|std::condition_variable::(__|wait_until|wait_for)|operator\\(\\)$|\\?\\?$)'].join('|'));

// A function's name without template arguments and parameter types, which can run to lines.
function shortName(name) {
  let short = name;
  for (let before = ''; before !== short;) {
    before = short;
    short = short.replace(/<[^<>]*>/g, '');
  }
  return short.replace(/\([^()]*\)$/, '');
}

// One line per thread: its name and the innermost functions of its stack that are not plumbing.
function summarizeStacks(text, depth = 9) {
  const threads = [];
  let current = null;
  for (const line of text.split('\n')) {
    const thread = /^Thread (\d+) .*?(?:"([^"]*)")?\)?:?\s*$/.exec(line);
    if (thread) {
      current = { number: thread[1], name: thread[2] || '', frames: [] };
      threads.push(current);
      continue;
    }
    const frame = /^#\d+\s+(?:0x[0-9a-f]+ in )?(.+?) \(/.exec(line);
    if (current && frame && !PLUMBING.test(frame[1])) {
      const name = shortName(frame[1]);
      if (!PLUMBING.test(name)) current.frames.push(name);
    }
  }
  return threads.map((t) => `Thread ${t.number} "${t.name}": ${t.frames.slice(0, depth).join(' < ')}`).join('\n');
}

module.exports = { dumpStacks, summarizeStacks };
