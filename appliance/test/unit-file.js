'use strict';
// Reads a systemd unit file and expands a command line the way systemd does, so that tests see the argv
// the service would really get: words split at blanks with double and single quotes and C escapes
// removed, then each word expanded on its own: "$VAR" as a whole word becomes the value split at
// whitespace (zero or more arguments), "${VAR}" anywhere in a word becomes the exact value, and "$VAR"
// inside a longer word stays as it is.

const ESCAPES = { a: '\x07', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t', v: '\v', s: ' ', '\\': '\\', '"': '"', "'": "'" };

// The unit's settings as { section: { key: [values in order] } }; continued lines are joined.
function ParseUnit(text) {
  const unit = {};
  let section = null;
  const lines = text.replace(/\\\n/g, ' ').split('\n');
  for (const raw of lines) {
    const line = raw.trim();
    if (!line || line.startsWith('#') || line.startsWith(';')) continue;
    const header = /^\[(.+)\]$/.exec(line);
    if (header) {
      section = unit[header[1]] = unit[header[1]] || {};
      continue;
    }
    const eq = line.indexOf('=');
    if (!section || eq < 0) throw new Error(`not a setting: ${line}`);
    const key = line.slice(0, eq).trim();
    (section[key] = section[key] || []).push(line.slice(eq + 1).trim());
  }
  return unit;
}

// Splits a line into words; returns [{ text, quoted }] with quotes and escapes removed.
function SplitWords(line) {
  const words = [];
  let i = 0;
  while (i < line.length) {
    while (i < line.length && /\s/.test(line[i])) i++;
    if (i >= line.length) break;
    let text = '';
    let quoted = false;
    let quote = null;
    for (; i < line.length; i++) {
      const c = line[i];
      if (quote) {
        if (c === quote) quote = null;
        else if (c === '\\' && i + 1 < line.length) text += ESCAPES[line[++i]] ?? line[i];
        else text += c;
      } else if (c === '"' || c === "'") {
        quote = c;
        quoted = true;
      } else if (c === '\\' && i + 1 < line.length) {
        text += ESCAPES[line[++i]] ?? line[i];
      } else if (/\s/.test(c)) {
        break;
      } else {
        text += c;
      }
    }
    if (quote) throw new Error(`unbalanced quoting: ${line}`);
    words.push({ text, quoted });
  }
  return words;
}

// The variables of Environment= settings, later ones winning.
function EnvironmentOf(values) {
  const env = {};
  for (const value of values || []) {
    for (const { text } of SplitWords(value)) {
      const eq = text.indexOf('=');
      if (eq > 0) env[text.slice(0, eq)] = text.slice(eq + 1);
    }
  }
  return env;
}

// The argv of an ExecStart= line under env.
function ExpandCommand(line, env) {
  const words = SplitWords(line);
  // Prefixes of the program word ("-", "@", ":", "+", "!") change how it runs, not what it runs.
  if (words.length) words[0].text = words[0].text.replace(/^[-@:+!]+/, '');
  const argv = [];
  for (const { text } of words) {
    const whole = /^\$([A-Za-z_][A-Za-z0-9_]*)$/.exec(text);
    if (whole) {
      argv.push(...(env[whole[1]] || '').split(/\s+/).filter(Boolean));
      continue;
    }
    argv.push(text.replace(/\$\{([A-Za-z_][A-Za-z0-9_]*)\}/g, (_, name) => env[name] || ''));
  }
  return argv;
}

module.exports = { ParseUnit, SplitWords, EnvironmentOf, ExpandCommand };
