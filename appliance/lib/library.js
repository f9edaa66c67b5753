'use strict';
// Scans a music folder into tracks in album and track order. Files that cannot be read or hold no audio
// are skipped and logged once each; the scan itself never fails on a file.
const fs = require('fs');
const path = require('path');
const log = require('./log');
const { ReadTrack, ReadEmbeddedCover, IsMusicFileName } = require('./track-reader');

const MAX_DEPTH = 16;
const MAX_FILES = 100000;
const COVER_NAMES = ['cover.jpg', 'cover.jpeg', 'cover.png', 'folder.jpg', 'folder.jpeg', 'folder.png', 'front.jpg',
  'front.png'];

class Library {
  constructor() {
    this.m_reported = new Set();
  }

  // Logs a bad file once for the life of the service, however often it is met.
  reportOnce(file, text) {
    if (this.m_reported.has(file)) return;
    this.m_reported.add(file);
    log.warn(`Library: "${file}": ${text}`);
  }

  async listFiles(root) {
    const files = [];
    const covers = new Map();
    const walk = async (dir, depth) => {
      let entries;
      try {
        entries = await fs.promises.readdir(dir, { withFileTypes: true });
      } catch (error) {
        this.reportOnce(dir, `skipped, folder unreadable (${error.code || error.message})`);
        return;
      }
      entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      for (const entry of entries) {
        const full = path.join(dir, entry.name);
        // Folders reached through links are not followed: a link loop cannot trap the scan.
        if (entry.isDirectory()) {
          if (depth < MAX_DEPTH) await walk(full, depth + 1);
        } else if (COVER_NAMES.includes(entry.name.toLowerCase()) && !covers.has(dir)) {
          covers.set(dir, full);
        } else if (IsMusicFileName(entry.name) && files.length < MAX_FILES) {
          files.push(full);
        }
      }
    };
    await walk(root, 0);
    return { files, covers };
  }

  // Resolves the playable tracks of the folder, ordered by album, disc, track number and file name.
  async scan(root) {
    const { files, covers } = await this.listFiles(root);
    const tracks = [];
    for (const file of files) {
      const result = await ReadTrack(file);
      if (result.error) {
        this.reportOnce(file, `skipped, ${result.error} (${result.reason})`);
        continue;
      }
      if (result.warning) this.reportOnce(file, `${result.warning}; played under its file name`);
      const track = result.track;
      const folderCover = covers.get(path.dirname(file));
      if (track.embeddedCover) track.cover = { id: `embedded:${file}`, load: () => ReadEmbeddedCover(file) };
      else if (folderCover) track.cover = { id: `file:${folderCover}`, file: folderCover };
      tracks.push(track);
    }
    tracks.sort(CompareTracks);
    log.info(`Library: ${tracks.length} tracks in "${root}" (${files.length} music files)`);
    return tracks;
  }
}

function Compare(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

function CompareTracks(a, b) {
  return Compare(a.album.toLowerCase(), b.album.toLowerCase()) || Compare(a.albumArtist, b.albumArtist)
    || Compare(path.dirname(a.path), path.dirname(b.path)) || a.disc - b.disc || a.track - b.track
    || Compare(a.path, b.path);
}

module.exports = { Library, CompareTracks };
