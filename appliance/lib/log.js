'use strict';
// One line per message on standard error, in keyremote's form: "LEVEL [unit(line)] text", where unit is
// the calling module's file name without its extension and line the calling statement's line.
const path = require('path');

const LEVELS = { debug: 'DEBUG', info: 'INFO', warn: 'WARN', error: 'ERROR' };
let debugEnabled = process.env.APPLIANCE_DEBUG !== undefined && process.env.APPLIANCE_DEBUG !== '0';
let sink = (line) => process.stderr.write(`${line}\n`);

// The frame that called debug/info/warn/error (frames 0 and 1 are write and the level function).
function CallerPosition() {
  const saved = Error.prepareStackTrace;
  Error.prepareStackTrace = (_, frames) => frames;
  const holder = {};
  Error.captureStackTrace(holder, CallerPosition);
  const frames = holder.stack;
  Error.prepareStackTrace = saved;
  const frame = Array.isArray(frames) ? frames[2] : null;
  if (!frame) return 'unknown(0)';
  const file = frame.getFileName() || 'unknown';
  return `${path.basename(file, path.extname(file))}(${frame.getLineNumber() || 0})`;
}

// Control characters from outside input (tags, payloads) never split or garble a line.
function Clean(text) {
  // eslint-disable-next-line no-control-regex
  return String(text).replace(/[\u0000-\u001f\u007f]/g, ' ');
}

function write(level, parts) {
  sink(`${LEVELS[level]} [${CallerPosition()}] ${Clean(parts.join(''))}`);
}

module.exports = {
  debug(...parts) { if (debugEnabled) write('debug', parts); },
  info(...parts) { write('info', parts); },
  warn(...parts) { write('warn', parts); },
  error(...parts) { write('error', parts); },
  setDebug(enabled) { debugEnabled = Boolean(enabled); },
  setSink(fn) { sink = fn; },
};
