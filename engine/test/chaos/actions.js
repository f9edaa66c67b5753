'use strict';
// What the chaos driver's loops do: each entry is [weight, name, action(ctx)]. ctx holds the prng,
// the reporter (every engine call goes through it), the item maker, the known identifiers, the
// play-queue paths, the network and local-server parts and the last state record. In the friendly
// pass the calls that stop, pause or remove the current item are rarer, so items get to play, and
// seekTime aims inside the current item.
const { SOURCE } = require('./items');

// Friendly pass: these calls are this much rarer.
const CALM = { stop: 0.1, pause: 0.1, playPause: 0.1, remove: 0.1 };
// Friendly pass: a seek leaves at least this much of the item to play.
const SEEK_ROOM_MS = 3000;

function knownIdentifier(ctx) {
  const r = ctx.prng;
  if (ctx.lastState && ctx.lastState.identifier && r.chance(0.3)) return ctx.lastState.identifier;
  if (ctx.identifiers.length && r.chance(0.9)) return r.pick(ctx.identifiers.slice(-20));
  return 'unknown-item';
}

async function enqueue(ctx) {
  const r = ctx.prng;
  const identifier = ctx.playQueueIdentifiers.length && r.chance(0.2) ? r.pick(ctx.playQueueIdentifiers) : undefined;
  const item = ctx.items.item(identifier);
  ctx.identifiers.push(item.identifier);
  await ctx.call('enqueue', item);
}

async function setAudioDevice(ctx) {
  const r = ctx.prng;
  if (!ctx.devices || r.chance(0.2)) {
    const [, devices] = await ctx.call('getAudioDevices');
    if (Array.isArray(devices)) ctx.devices = devices.map((d) => d.uuid);
  }
  const uuids = [...(ctx.devices || []), 'no-such-device', ''];
  await ctx.call('setAudioDevice', r.pick(uuids));
}

function seekTime(ctx) {
  const r = ctx.prng;
  const duration = ctx.lastState && ctx.lastState.identifier ? ctx.lastState.duration * 1000 : 0;
  const inside = ctx.friendly && duration > SEEK_ROOM_MS;
  ctx.sync('seekTime', inside ? r.int(0, Math.floor(duration - SEEK_ROOM_MS)) : r.int(-1000, 40000));
}

function setPlayQueue(ctx) {
  const r = ctx.prng;
  const connections = ctx.items.connections();
  const queuePath = r.chance(0.9) ? r.pick(ctx.playQueuePaths) : '/playQueues/missing';
  ctx.sync('setPlayQueue', SOURCE, r.pick(['', '1']), queuePath, 'chaos', connections);
}

function soundOptions(ctx) {
  const r = ctx.prng;
  const which = r.int(0, 4);
  if (which === 0) ctx.sync('setEqualizerValues', [60, 1000, 8000], [r.int(-12, 12), r.int(-12, 12), r.int(-12, 12)]);
  else if (which === 1) ctx.sync('setDynamicBoost', r.chance(0.5));
  else if (which === 2) ctx.sync('setSilenceCompression', r.chance(0.5));
  else if (which === 3) ctx.sync('setLimiter', r.chance(0.5));
  else ctx.sync('setRate', r.pick([0.5, 0.8, 1, 1, 1.25, 2]));
}

const ACTIONS = [
  [10, 'enqueue', enqueue],
  [4, 'remove', (ctx) => ctx.call('remove', knownIdentifier(ctx))],
  [1, 'setPlayQueue', setPlayQueue],
  [3, 'seekTime', seekTime],
  [1, 'seekRelative', (ctx) => ctx.sync('seekRelative', ctx.prng.int(-10000, 10000))],
  [3, 'pause', (ctx) => ctx.call('pause', ctx.prng.chance(0.5))],
  [4, 'resume', (ctx) => ctx.call('resume')],
  [1, 'playPause', (ctx) => ctx.sync('playPause')],
  [1, 'stop', (ctx) => ctx.call('stop')],
  [1, 'setLooping', (ctx) => ctx.sync('setLooping', ctx.prng.chance(0.3))],
  [1, 'setVolume', (ctx) => ctx.sync('setVolume', ctx.prng.pick([0, 0.2, 0.5, 1]))],
  [1, 'sound options', soundOptions],
  [2, 'setAudioDevice', setAudioDevice],
  [1, 'clearCache', (ctx) => ctx.call('clearCache')],
  [4, 'getState', (ctx) => ctx.call('getState')],
  [2, 'getQueue', (ctx) => ctx.call('getQueue')],
  [3, 'networkFetch', (ctx) => ctx.network.fetch(ctx.prng)],
  [1, 'networkCancel', (ctx) => ctx.network.cancel(ctx.prng)],
  [1, 'httpStart', (ctx) => ctx.localHttp.start(ctx.prng)],
  [1, 'httpStop', (ctx) => ctx.localHttp.stop()],
  [3, 'http client', (ctx) => ctx.localHttp.hit(ctx.prng)],
  [1, 'onNetworkChanged', (ctx) => ctx.sync('onNetworkChanged', ctx.prng.int(0, 3))],
];

// friendly: the friendly pass's mix.
function pickAction(prng, friendly) {
  return prng.weighted(ACTIONS.map(([weight, name, run]) => [weight * (friendly ? CALM[name] ?? 1 : 1), { name, run }]));
}

module.exports = { pickAction };
