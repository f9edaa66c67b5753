'use strict';
// Prints a machine-readable copyright file for a package that carries npm modules: the project's own
// file (first argument) followed by a Files paragraph per module of the node_modules folder (second) as
// installed under the third argument, and one License paragraph per licence, its text taken from a
// module's own licence file.
const fs = require('fs');
const path = require('path');

const [ownFile, modulesDir, installedAs] = process.argv.slice(2);

// Every module folder, scoped and nested ones included.
function ModuleDirs(dir) {
  const found = [];
  if (!fs.existsSync(dir)) return found;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (!entry.isDirectory() || entry.name.startsWith('.')) continue;
    const full = path.join(dir, entry.name);
    if (entry.name.startsWith('@')) found.push(...ModuleDirs(full));
    else if (fs.existsSync(path.join(full, 'package.json'))) found.push(full, ...ModuleDirs(path.join(full, 'node_modules')));
  }
  return found;
}

// The licence as a copyright file names it: an SPDX expression's "OR" and "AND" become "or" and "and".
function LicenceName(manifest) {
  const licence = manifest.license || (manifest.licenses && manifest.licenses[0]) || 'unknown';
  const name = typeof licence === 'string' ? licence : licence.type || 'unknown';
  return name.replace(/[()]/g, '').replace(/\s+OR\s+/g, ' or ').replace(/\s+AND\s+/g, ' and ').trim();
}

// Licences whose text Debian keeps in /usr/share/common-licenses are referred to, not repeated.
function LicenceText(licence, text) {
  const common = path.join('/usr/share/common-licenses', licence);
  if (licence !== 'BSD' && fs.existsSync(common)) return `On Debian systems the full text is in ${common}.`;
  return text;
}

function LicenceFile(dir) {
  const name = fs.readdirSync(dir).find((file) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(file));
  return name ? path.join(dir, name) : null;
}

// The licence's own copyright lines, else the author, else the module's authors.
function Holders(manifest, text) {
  const notice = /^(copyright\s*)?(\(c\)|©)?\s*(\d{4}|\(c\)|©)/i;
  const lines = text.split('\n').map((line) => line.trim()).filter((line) => /^copyright\b/i.test(line) && notice.test(line));
  if (lines.length) return lines.slice(0, 3).map((line) => line.replace(/^copyright\s*(\(c\)|©)?\s*/i, ''));
  const author = typeof manifest.author === 'object' ? manifest.author && manifest.author.name : manifest.author;
  return [author || `the ${manifest.name} authors`];
}

// Continuation lines of a field: a blank line becomes " .".
function Indented(text) {
  return text.trim().split('\n').map((line) => (line.trim() ? ` ${line.trimEnd()}` : ' .')).join('\n');
}

const paragraphs = [fs.readFileSync(ownFile, 'utf8').trim()];
const licenceTexts = new Map();
for (const dir of ModuleDirs(modulesDir).sort()) {
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  const licence = LicenceName(manifest);
  const file = LicenceFile(dir);
  const text = file ? fs.readFileSync(file, 'utf8') : '';
  if (text && !licenceTexts.has(licence)) licenceTexts.set(licence, text);
  const where = path.join(installedAs, path.relative(modulesDir, dir));
  paragraphs.push([
    `Files: ${where}/*`,
    `Copyright: ${Holders(manifest, text).join('\n ')}`,
    `License: ${licence}`,
  ].join('\n'));
}
for (const [licence, text] of [...licenceTexts].sort()) {
  paragraphs.push(`License: ${licence}\n${Indented(LicenceText(licence, text))}`);
}
process.stdout.write(`${paragraphs.join('\n\n')}\n`);
