'use strict';
// The play queue's pre-cache download of an item is handed over to that item's track stream when the
// script queues it: the stream goes on with the running download, so no byte is fetched twice.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');

const { makeTone, mediaDir } = require('./audio-fixtures');
const { httpItem, enqueue, pollUntil, jackPlayback } = require('./playback-helpers');

const engine = jackPlayback(test, {
  mediaServer: true,
  prepare() {
    makeTone('precache-b.flac', 2, 330);
    makeTone('precache-d.flac', 60, 550);
  },
});

function playQueue(files) {
  return JSON.stringify({
    MediaContainer: {
      Metadata: Object.entries(files).map(([id, file]) => ({
        playQueueItemID: id,
        ratingKey: id,
        key: `/library/metadata/${id}`,
        Media: [{ container: 'flac', audioCodec: 'flac', bitrate: 320, Part: [{ key: `/media/${file}` }] }],
      })),
    },
  });
}

// The byte ranges [from, to) that the server sent for a path, in order.
function sentRanges(server, pathname) {
  return server.requests.filter((r) => r.path === pathname && r.method === 'GET').map((r) => {
    const range = /^bytes=(\d+)-/.exec(r.range || '');
    const from = range ? Number(range[1]) : 0;
    return [from, from + r.sent];
  }).sort((a, b) => a[0] - b[0]);
}

test('an item that the pre-cache has partly fetched takes over the download: no byte is fetched twice', async () => {
  const { server, player, watch } = engine;
  // Served at 150 kB/s: the 60 s item (about 750 kB) takes several seconds to pre-cache.
  const slowD = 'precache-d.flac?rate=150000';
  server.setDocument('/playQueues/handover', playQueue({ b: 'precache-b.flac', c: 'precache-b.flac', d: slowD }));
  const start = Date.now();
  await enqueue(player, httpItem('b', server, 'precache-b.flac'));
  player.setPlayQueue('server://test/com.tolvar.library', '', '/playQueues/handover', '',
    [{ uri: `http://127.0.0.1:${server.ports[0]}`, local: true, relay: false }]);
  await watch.line('PQCache: Pre-caching d (1 after next).', start, 30000);
  const d = '/media/precache-d.flac';
  await pollUntil('part of d arrived', () => {
    const sent = sentRanges(server, d).reduce((n, [from, to]) => n + to - from, 0);
    return sent >= 30000 ? true : undefined;
  });

  const since = Date.now();
  await enqueue(player, httpItem('d', server, slowD));
  await watch.line('PQCache: Well hey, the in-progress pre-cache was called up for service.', since);
  await watch.line('BASS: Stream d completed caching.', since, 60000);
  await watch.record('d playing', (r) => r.identifier === 'd' && r.state === 'playing' && r.time > 0.5, since, 30000);

  const ranges = sentRanges(server, d);
  for (let i = 1; i < ranges.length; i++) {
    assert.ok(ranges[i][0] >= ranges[i - 1][1], `a byte range was fetched twice: ${JSON.stringify(ranges)}`);
  }
  const size = fs.statSync(path.join(mediaDir, 'precache-d.flac')).size;
  assert.strictEqual(ranges.reduce((n, [from, to]) => n + to - from, 0), size, JSON.stringify(ranges));
});
