'use strict';
// The failure report of a chaos run: what failed and when, how to replay it, the calls still open,
// the engine's last log lines, the driver's output, and every thread's stack with a summary.
const fs = require('fs');
const { summarizeStacks } = require('./stacks');

// The engine's own log file holds lines that the script never received (its main thread may be
// the one that is stuck): the lines after the last one the script saw.
function fileLogTail(logBase, lastSeen, count) {
  let lines;
  try {
    lines = fs.readFileSync(`${logBase}.log`, 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
  const seenAt = lastSeen ? lines.findLastIndex((line) => line.includes(lastSeen)) : -1;
  return lines.slice(seenAt >= 0 ? seenAt + 1 : -count).slice(-count);
}

function formatFailure(watchdog, stacks) {
  const { failure, route, seed, config } = watchdog;
  const now = Date.now();
  const open = failure.open.map((c) => `  #${c.id} ${c.name}(${c.args}) open for ${(c.forMs / 1000).toFixed(1)} s`);
  const later = fileLogTail(config.logBase, watchdog.logLines[watchdog.logLines.length - 1], 50);
  const record = watchdog.lastRecord;
  const sections = [
    `CHAOS FAILURE on the ${route} route after ${failure.elapsed} s: ${failure.reason}`,
    `seed ${seed}; replay with: CHAOS_SEED=${seed} CHAOS_ROUTES=${route}${config.faults ? '' : ' CHAOS_FAULTS=0'} make chaos`,
    failure.call ? `failing call: #${failure.call.id} ${failure.call.name}(${failure.call.args})` : null,
    failure.item ? `records and calls of "${failure.item.identifier}" (s since the driver was ready):\n`
      + `${failure.item.history.join('\n')}` : null,
    `last state record: ${record ? `${record.state} "${record.identifier}" at ${record.time}` : 'none'}`,
    `calls still open:\n${open.join('\n') || '  none'}`,
    `events:\n${watchdog.notes.map((n) => `  ${((n.at - now) / 1000).toFixed(1)} s: ${n.text}`).join('\n') || '  none'}`,
    `last ${watchdog.logLines.length} engine log lines the script received:\n${watchdog.logLines.join('\n')}`,
    later.length ? `engine log lines written after those (from the log file):\n${later.join('\n')}` : null,
    `driver output (tail):\n${watchdog.output.split('\n').slice(-60).join('\n')}`,
    `stacks of every thread of the driver (gdb):\n${stacks}`,
    `stack summary (innermost first):\n${summarizeStacks(stacks)}`,
    `CHAOS FAILURE on the ${route} route after ${failure.elapsed} s (seed ${seed}): ${failure.reason}`,
  ];
  return sections.filter(Boolean).join('\n\n');
}

module.exports = { formatFailure };
