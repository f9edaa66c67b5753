'use strict';
// Fades on the JACK route, measured on what reaches the server's ports: a resume after a finished
// pause fade rises over 300 ms, and a stop while playing falls over 150 ms; neither jumps.
const test = require('node:test');
const assert = require('node:assert');

const { makeTone, recordJackOutput } = require('./audio-fixtures');
const { windowLevels, transitions } = require('./envelope');
const {
  localItem, enqueue, sleep, jackPlayback,
} = require('./playback-helpers');
const { callWorker } = require('./helpers');

let tone;
const engine = jackPlayback(test, { prepare() { tone = makeTone('tone-30s.flac', 30, 440); } });

test('a resume after a finished pause fade rises over 300 ms and a stop falls over 150 ms', async () => {
  const start = Date.now();
  await enqueue(engine.player, localItem('fades', tone));
  await engine.watch.record('playing', (r) => r.identifier === 'fades' && r.state === 'playing' && r.time > 0.3, start);
  const recording = recordJackOutput(4);
  await sleep(700);
  const pausedAt = Date.now();
  await callWorker(engine.player, 'pause', false);
  await engine.watch.line('BASS: Stream fades is paused.', pausedAt);
  await sleep(500);
  await callWorker(engine.player, 'resume');
  await sleep(1000);
  await callWorker(engine.player, 'stop');
  const levels = windowLevels(await recording, 48000);

  const full = Math.max(...levels);
  assert.ok(full > 0.05, `the tone was recorded (level ${full})`);
  const spans = transitions(levels, full);
  const first = spans.findIndex((s, i) => s.kind === 'fall' && spans[i + 1]?.kind === 'rise'
    && spans[i + 2]?.kind === 'fall');
  assert.ok(first >= 0, `pause, resume and stop were recorded: ${JSON.stringify(spans)}`);
  const [rise, stop] = [spans[first + 1], spans[first + 2]];
  // A logarithmic slide from -100 dB: -80 dB after a fifth of it, full at its end.
  assert.ok(rise.ms >= 200 && rise.ms <= 400, `resume rises over ${rise.ms} ms`);
  assert.ok(stop.ms >= 90 && stop.ms <= 250, `stop falls over ${stop.ms} ms`);
});
