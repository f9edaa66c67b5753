'use strict';
// An item queued first with "paused" waits for resume, on a fresh player and after a stop.
const test = require('node:test');
const assert = require('node:assert');
const { makeTone } = require('./audio-fixtures');
const { callWorker } = require('./helpers');
const { jackPlayback, localItem, enqueue, state, sleep, stopAndWait } = require('./playback-helpers');

const engine = jackPlayback(test, {
  prepare: (context) => { context.tone = makeTone('paused-start.flac', 8); },
});

for (const when of ['first', 'after a stop']) {
  test(`a first item queued paused holds its position until resume (${when})`, async () => {
    const { player, watch } = engine;
    const since = Date.now();
    await enqueue(player, localItem(`held-${when}`, engine.tone, { paused: true }));
    await watch.line(`BASS: Opened stream held-${when}`, since);
    // The position holds; on the JACK route the state text is the renderer's, so it is not asked here.
    await sleep(1500);
    assert.ok((await state(player)).time < 0.05, 'a held item moved');
    await sleep(1000);
    assert.ok((await state(player)).time < 0.05, 'a held item moved');
    const resumedAt = Date.now();
    await callWorker(player, 'resume');
    await watch.record('playing', (r) => r.state === 'playing', resumedAt);
    await sleep(1000);
    assert.ok((await state(player)).time > 0.5);
    await stopAndWait(player, watch);
  });
}
