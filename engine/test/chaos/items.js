'use strict';
// Random queue items for the chaos driver: local files, parts on the hostile media server (some
// of them failing on every request), transcodes, items without parts; with and without a
// duration, with and without loudness ramps. Also the play-queue documents stored on the server.
// Without faults every item is healthy: it has a part that plays, a connection that answers, its
// true duration and a start offset inside it, so the run may demand that each one plays.

const SOURCE = 'server://chaos/com.tolvar.library';
const START_RAMPS = ['-40 1', '-30 0.5;-20 2', '-60 3'];
const END_RAMPS = ['-30 1;-10 3', '-20 2', '-50 0.2;-30 1'];

// Failures that an item's part asks for on every request (the server adds others per request).
const STEADY_FAULTS = ['status=404', 'status=500', 'status=403', 'delay=600000', 'rate=1024',
  'stallAt=20000&stallMs=600000', 'resetAt=30000', 'dropAt=40000', 'lengthDelta=50000', 'lengthDelta=-50000'];

class ItemMaker {
  // media: [{ name, file, container, codec, seconds }]; server: base URL; refusedPort: nothing listens there.
  // prefix: makes identifiers unique across the driver's loops.
  // faults false: only healthy items (no failing part, no refused connection, no item without parts,
  // no wrong duration).
  constructor(prng, prefix, { media, server, refusedPort, faults = true }) {
    this.prng = prng;
    this.prefix = prefix;
    this.faults = faults;
    this.media = media;
    this.server = { uri: server, local: true, relay: false };
    this.refused = { uri: `http://127.0.0.1:${refusedPort}`, local: true, relay: false };
    this.counter = 0;
  }

  connections() {
    const r = this.prng;
    if (!this.faults) return [this.server];
    return r.weighted([
      [6, [this.server]],
      [2, [this.refused, this.server]],
      [1, [this.refused]],
      [1, []],
    ]);
  }

  endpoint(medium) {
    const r = this.prng;
    const name = this.faults && r.chance(0.05) ? 'missing.flac' : medium.name;
    const path = `/media/${encodeURIComponent(name)}`;
    return this.faults && r.chance(0.3) ? `${path}?${r.pick(STEADY_FAULTS)}` : path;
  }

  part(medium) {
    return { endpoint: this.endpoint(medium), container: medium.container, codec: medium.codec,
      sampleRate: 44100, channels: 2, bitrate: 320 };
  }

  item(identifier = `${this.prefix}${++this.counter}`) {
    const r = this.prng;
    const medium = r.pick(this.media);
    const kinds = [[4, 'local'], [6, 'http'], [2, 'transcode']];
    const kind = r.weighted(this.faults ? [...kinds, [1, 'no parts']] : kinds);
    let seconds = medium.seconds;
    const item = { identifier, ratingKey: identifier, source: SOURCE, token: 'chaos', connections: [], parts: [] };
    if (kind === 'local') {
      item.parts.push({ endpoint: `file://${medium.file}`, container: medium.container, codec: medium.codec });
    } else if (kind === 'http') {
      item.connections = this.connections();
      item.parts.push(this.part(medium));
      if (r.chance(0.3)) item.sourceVersion = '1';
      // A server transcodes a part over the bitrate limit: the key names what to transcode.
      if (!this.faults || r.chance(0.9)) item.key = `/library/parts/${medium.name}`;
    } else if (kind === 'transcode') {
      item.connections = this.connections();
      item.sourceVersion = '1';
      if (r.chance(0.5)) {
        item.key = `/library/parts/${medium.name}`;
      } else {
        seconds = r.int(2, 40);
        item.key = `/sine/${seconds}${r.chance(0.5) ? '/realtime' : ''}`;
      }
      item.parts.push({
        endpoint: `/media/${medium.name}`, container: 'asf', codec: 'wmapro', sampleRate: 44100, channels: 2,
      });
    }
    if (r.chance(0.5)) item.duration = !this.faults || r.chance(0.8) ? Math.round(seconds * 1000) : r.int(1, 600000);
    if (r.chance(0.3)) item.startRamp = r.pick(START_RAMPS);
    if (r.chance(0.3)) item.endRamp = r.pick(END_RAMPS);
    if (r.chance(0.2)) item.gain = r.chance(0.5) ? -2000 : r.int(-12, 6);
    if (r.chance(0.1)) item.startOffset = r.int(0, this.faults ? 3000 : seconds * 500);
    if (r.chance(0.05)) item.paused = true;
    return item;
  }

  // A play-queue document of `count` items for the server to store, and its identifiers.
  playQueue(prefix, count) {
    const r = this.prng;
    const metadata = [];
    for (let i = 1; i <= count; i++) {
      const medium = r.pick(this.media);
      metadata.push({
        playQueueItemID: `${prefix}-${i}`,
        ratingKey: `${prefix}-${i}`,
        key: `/library/metadata/${medium.name}`,
        Media: [{
          container: medium.container, audioCodec: medium.codec, bitrate: 320, Part: [{ key: this.endpoint(medium) }],
        }],
      });
    }
    return JSON.stringify({ MediaContainer: { Metadata: metadata } });
  }
}

module.exports = { ItemMaker, SOURCE };
