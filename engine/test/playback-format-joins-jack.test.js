'use strict';
// On the JACK route the mixer runs at the server's rate and converts every item: an item of another
// sample rate or channel count than the one before it starts at the frame where that one ends, as
// recorded from the server's ports.
const test = require('node:test');
const assert = require('node:assert');

const { recordJackOutput } = require('./audio-fixtures');
const {
  JOINS, makeJoinTones, joinItem, checkJoin, breaksAwayFromJoin,
} = require('./format-joins');
const { enqueue, stopAndWait, sleep, jackPlayback } = require('./playback-helpers');

let tones;
const engine = jackPlayback(test, { jack: { period: 1024 }, prepare() { tones = makeJoinTones(); } });

// One join, recorded: the samples from the server's ports.
async function playJoin(index, first, second) {
  const [a, b] = [`join${index}-a`, `join${index}-b`];
  const recording = recordJackOutput(3.5);
  await sleep(300); // jack_rec connects to the ports
  const start = Date.now();
  await enqueue(engine.player, joinItem(a, tones[first]));
  await enqueue(engine.player, joinItem(b, tones[second]));
  await engine.watch.line(`BASS: Stream ${b} ended`, start);
  assert.ok(engine.watch.hasLine(`BASS: Stream ${b} starts in the mixer where ${a} ends.`, start));
  // The next item's mixer start time is the end time of the one before (as the log rounds them).
  const mixerTime = async (text) => Number(/mixer time ([\d.]+) sec/.exec((await engine.watch.line(text, start)).message)[1]);
  const ended = await mixerTime(`Stream ${a} gave last byte at`);
  const started = await mixerTime(`Stream ${b} sprang to life at`);
  assert.ok(Math.abs(started - ended) <= 0.15, `${a} ended at mixer time ${ended} s, ${b} started at ${started} s`);
  const samples = await recording;
  await stopAndWait(engine.player, engine.watch);
  return samples;
}

test('items of other rates and channel counts follow one another without a gap', async (t) => {
  for (const [index, [label, first, second]] of JOINS.entries()) {
    let samples = await playJoin(index, first, second);
    // The engine reports no underflow, yet a recorder held up by a busy machine loses periods: again.
    for (let attempt = 1; attempt < 4; attempt++) {
      const breaks = breaksAwayFromJoin(samples, 48000, 2, tones[first]);
      if (breaks.length === 0) break;
      t.diagnostic(`${label}: the recording breaks off at frames ${breaks.slice(0, 4)}, recording again`);
      samples = await playJoin(`${index}-${attempt}`, first, second);
    }
    checkJoin(samples, 48000, 2, tones[first], tones[second], label);
  }
});
