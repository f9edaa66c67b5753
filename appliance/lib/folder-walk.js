'use strict';
// Walks a folder tree and describes each folder met: its music files with their size and time, its cover
// file, and what could not be looked at. The calls block, which costs nothing where this runs: on the
// library's walker thread (library-walker-worker.js), away from the service's event loop. Links are
// followed; a folder met before on the same walk (a link loop) is not entered again.
const fs = require('fs');
const path = require('path');
const { isUtf8 } = require('buffer');
const { IsMusicFileName } = require('./track-reader');

const COVER_NAMES = ['cover.jpg', 'cover.jpeg', 'cover.png', 'folder.jpg', 'folder.jpeg', 'folder.png', 'front.jpg',
  'front.png'];

function Compare(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Calls post(listing) for each folder, parents before children, in name order. A listing is
// { dir, files: [{ path, size, mtime }], kept: [path], cover, problems: [{ path, text }] } for a folder
// that was read, or { dir, unreadable: text } / { dir, loop: true } for one that was not.
function WalkTree(dir, { recursive = true, depth = 0, maxDepth = 16 }, post, realDirs = new Set()) {
  let identity;
  let entries;
  try {
    identity = fs.statSync(dir);
    entries = fs.readdirSync(dir, { withFileTypes: true, encoding: 'buffer' });
  } catch (error) {
    post({ dir, unreadable: error.code || error.message });
    return;
  }
  const key = `${identity.dev}:${identity.ino}`;
  if (realDirs.has(key)) {
    post({ dir, loop: true });
    return;
  }
  realDirs.add(key);
  const listing = { dir, files: [], kept: [], cover: '', problems: [] };
  const folders = [];
  const named = [];
  for (const entry of entries) {
    if (isUtf8(entry.name)) named.push({ entry, name: entry.name.toString('utf8') });
    else listing.problems.push({ path: path.join(dir, entry.name.toString('utf8')), text: 'skipped, its name is not valid UTF-8' });
  }
  named.sort((a, b) => Compare(a.name, b.name));
  for (const { entry, name } of named) {
    const full = path.join(dir, name);
    const music = IsMusicFileName(name);
    let stats = null;
    if (music || entry.isSymbolicLink()) {
      try {
        stats = fs.statSync(full);
      } catch (error) {
        if (!music || error.code === 'ENOENT' && !entry.isSymbolicLink()) continue;
        // Still there but not to be looked at: its row, if any, stays.
        if (error.code !== 'ENOENT') listing.kept.push(full);
        listing.problems.push({ path: full, text: `skipped, unreadable (${error.code || error.message})` });
        continue;
      }
    }
    const isDirectory = stats ? stats.isDirectory() : entry.isDirectory();
    const isFile = stats ? stats.isFile() : entry.isFile();
    if (isDirectory) folders.push(full);
    else if (!isFile) continue;
    else if (music) listing.files.push({ path: full, size: stats.size, mtime: stats.mtimeMs });
    else if (!listing.cover && COVER_NAMES.includes(name.toLowerCase())) listing.cover = full;
  }
  post(listing);
  if (!recursive || depth >= maxDepth) return;
  for (const folder of folders) WalkTree(folder, { recursive, depth: depth + 1, maxDepth }, post, realDirs);
}

module.exports = { WalkTree };
