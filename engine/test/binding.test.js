'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { AudioPlayer, callWorker } = require('./helpers');

const METHODS = [
  'Destroy', 'setPlayerInfo', 'setCertPath', 'setPluginPath', 'setStateChangeCallback',
  'setStateChangeMaxInterval', 'enableStateChanges', 'disableStateChanges', 'setLoggerCallback',
  'assimilateOfflineMediaFile', 'setAudioDeviceChangeCallback', 'enqueue', 'remove', 'setPlayQueue',
  'seekTime', 'seekRelative', 'pause', 'resume', 'playPause', 'stop', 'setEqualizerValues',
  'setDynamicBoost', 'setSilenceCompression', 'setRate', 'setLooping', 'getState', 'getQueue',
  'setVolume', 'analyzeImage', 'analyzeImageCircularGradient', 'setTranscodeBitrateThresholdWiFi',
  'setTranscodeBitrateThresholdCellular', 'setCachingLimitWiFi', 'setCachingLimitCellular',
  'clearCache', 'setCacheMaxSize', 'setPreamp', 'setDsdGain', 'setSampleRateQuality',
  'setEqualizerPreamp', 'setLimiter', 'setConversionBitrate', 'setConversionMixdownToStereo',
  'setMixdownToStereo', 'setPrecacheNetworkSpeed', 'setOfflineMediaPaths', 'setPreferDownloadedMedia',
  'setHighQualityVisualizers', 'onNetworkChanged', 'setVisualizer', 'tickVisualizer',
  'sendVisualizerLoudness', 'sendVisualizerPalette', 'initializeFileLogging', 'sendLog',
  'networkInitialize', 'networkSetRequestCallbacks', 'networkSetCostChangeCallback', 'networkFetch',
  'networkCancel', 'getAudioDevices', 'setAudioDevice', 'setAudioStreamRecording',
  'setSourceMatchingMode', 'httpStart', 'httpStop', 'httpCompleteRequest', 'httpSendData',
  'httpSendFile', 'httpSetRequestReceivedCallback',
];

// [method, wrong argument lists, message]
const COUNT_ERRORS = [
  ['setPlayerInfo', [[], [{}, {}], [null], ['x'], [5]], 'AudioPlayerNode::setPlayerInfo - expected one arg (map)'],
  ['enqueue', [[], [{}], [{}, null, null]], 'AudioPlayerNode::enqueue - expected 2 args'],
  ['remove', [[], ['a'], ['a', null, null]], 'AudioPlayerNode::remove - expected 2 args'],
  ['setPlayQueue', [[], ['a', 'b', 'c', 'd'], ['a', 'b', 'c', 'd', [], 6]], 'AudioPlayerNode::setPlayQueue - expected 5 args'],
  ['seekTime', [[], [1000, 2]], 'AudioPlayerNode::seekTime - expected 1 arg'],
  ['seekRelative', [[], [1, 2]], 'AudioPlayerNode::seekRelative - expected 1 arg'],
  ['pause', [[], [true], [true, null, 3]], 'AudioPlayerNode::pause - expected 2 arg'],
  ['resume', [[], [null, null]], 'AudioPlayerNode::resume - expected 1 arg'],
  ['stop', [[], [null, null]], 'AudioPlayerNode::stop - expected 1 arg'],
  ['getState', [[], [null, null]], 'AudioPlayerNode::getState - expected 1 arg'],
  ['getQueue', [[], [null, null]], 'AudioPlayerNode::getQueue - expected 1 arg'],
  ['setAudioStreamRecording', [[], [true, true]], 'AudioPlayerNode::setAudioStreamRecording - expected 1 args'],
  ['assimilateOfflineMediaFile', [[], ['a'], ['a', 'b', 'c']], 'AudioPlayerNode::assimilateOfflineMediaFile - expected 2 args'],
  ['analyzeImage', [[], [1, 2, 3], [1, 2, 3, 4, 5]], 'AudioPlayerNode::analyzeImage - expected 4 args'],
  ['analyzeImageCircularGradient', [[1, 2, 3]], 'AudioPlayerNode::analyzeImageCircularGradient - expected 4 args'],
  ['setVisualizer', [[], [1, 2, 3, 4, 5]], 'AudioPlayerNode::setVisualizer - expected 4 args'],
  ['tickVisualizer', [[], [1, 2]], 'AudioPlayerNode::tickVisualizer - expected 1 arg'],
  ['initializeFileLogging', [[], ['a', 'b']], 'AudioPlayerNode::initializeFileLogging - expected 1 arg'],
  ['sendLog', [[], [2], [2, 'x', 3]], 'AudioPlayerNode::sendLog - expected 2 arg'],
  ['networkFetch', [[], [1, 2, 3, 4], [1, 2, 3, 4, 5, 6]], 'AudioPlayerNode::networkFetch - expected 5 args'],
  ['setAudioDevice', [[], ['x'], ['x', null, null]], 'AudioPlayerNode::setAudioDevice - expected 2 args'],
  ['httpStart', [[], [1], [1, 2, 3]], 'AudioPlayerNode::httpStart - expected 2 args'],
  ['httpStop', [[], [1, 2]], 'AudioPlayerNode::httpStop - expected 1 arg'],
  ['httpCompleteRequest', [[], [1, 2, 3, 4, 5]], 'AudioPlayerNode::httpCompleteRequest - expected at least 5 args'],
  ['httpSendData', [[], [1, 2], [1, 2, 3, 4]], 'AudioPlayerNode::httpSendData - expected 3 args'],
  ['httpSendFile', [[], [1, 2, 3], [1, 2, 3, 4, 5]], 'AudioPlayerNode::httpSendFile - expected 3 args'],
];

test('the constructor needs new', () => {
  assert.throws(() => AudioPlayer(), { name: 'Error', message: 'AudioPlayer::New - called without new keyword' });
  const player = new AudioPlayer('ignored', 1);
  assert.ok(player instanceof AudioPlayer);
  assert.strictEqual(AudioPlayer.name, 'AudioPlayer');
});

test('the prototype has the seventy methods in order', () => {
  const names = Object.getOwnPropertyNames(AudioPlayer.prototype).filter((n) => n !== 'constructor');
  assert.deepStrictEqual(names, METHODS);
  for (const name of METHODS) assert.strictEqual(typeof AudioPlayer.prototype[name], 'function');
});

test('methods refuse receivers that are not players', () => {
  assert.throws(() => AudioPlayer.prototype.setVolume.call({}, 1), TypeError);
});

test('argument count errors throw their exact message and change nothing', async () => {
  const player = new AudioPlayer();
  for (const [method, argLists, message] of COUNT_ERRORS) {
    for (const args of argLists) {
      assert.throws(() => player[method](...args), { name: 'Error', message }, `${method}(${args.length} args)`);
    }
  }
  const [, queue] = await callWorker(player, 'getQueue');
  assert.deepStrictEqual(queue, []);
});

test('lists and callbacks of the wrong type are refused with an Error', async () => {
  const player = new AudioPlayer();
  const refused = [
    () => player.enqueue({ parts: [] }, () => {}),
    () => player.enqueue({ connections: [], parts: 'x' }, () => {}),
    () => player.enqueue(null, () => {}),
    () => player.setPlayQueue('s', 'v', '/q', 't', 'not a list'),
    () => player.setEqualizerValues(60, [0]),
    () => player.setEqualizerValues([60], undefined),
    () => player.setEqualizerValues([60, 230], [1]),
    () => player.setOfflineMediaPaths('dir'),
    () => player.setStateChangeCallback('f'),
    () => player.setLoggerCallback({}),
    () => player.setAudioDeviceChangeCallback(1),
    () => player.networkSetCostChangeCallback(),
    () => player.networkSetRequestCallbacks(() => {}, () => {}, null),
    () => player.httpSetRequestReceivedCallback(null),
  ];
  for (const call of refused) assert.throws(call, Error, call.toString());
  const [, queue] = await callWorker(player, 'getQueue');
  assert.deepStrictEqual(queue, [], 'no item was queued');
});

test('setters take any values through the conversions', () => {
  const player = new AudioPlayer();
  player.setLooping();
  player.setVolume('loud');
  player.setRate(undefined);
  player.setPreamp(-3);
  player.setDsdGain(2.9);
  player.setCachingLimitWiFi(Symbol('x'));
  player.setTranscodeBitrateThresholdWiFi({ valueOf() { throw new Error('no'); } });
  player.setEqualizerValues([60, 230], [0, 0]);
  player.setEqualizerPreamp(1.5);
  player.setSourceMatchingMode(2);
  player.onNetworkChanged(3);
  player.onNetworkChanged(3);
  player.setPlayerInfo({});
  player.setPlayerInfo({ product: 'Tolvar', platform: null, username: undefined });
  player.setPlayQueue('server://abc/lib', '1.0', '/playQueues/1', 'tok', [{ uri: 'http://127.0.0.1:1', local: true }]);
  assert.strictEqual(player.playPause(), undefined);
  player.seekTime(1000);
  player.seekRelative(-500);
});

test('two instances share one engine', async () => {
  const first = new AudioPlayer();
  const second = new AudioPlayer();
  const item = { identifier: 'shared-1', connections: [], parts: [{ endpoint: 'file:///tmp/a.flac', codec: 'flac' }] };
  await callWorker(first, 'enqueue', item);
  const [error, queue] = await callWorker(second, 'getQueue');
  assert.strictEqual(error, null);
  assert.deepStrictEqual(queue, ['shared-1']);
  await callWorker(second, 'stop');
  assert.deepStrictEqual((await callWorker(first, 'getQueue'))[1], []);
});

test('Destroy releases callbacks and leaves the object usable', async () => {
  const player = new AudioPlayer();
  const received = [];
  player.setLoggerCallback((entry) => received.push(entry.message));
  player.Destroy();
  player.Destroy();
  player.sendLog(2, 'after destroy');
  const [error, state] = await callWorker(player, 'getState');
  assert.strictEqual(error, null);
  assert.strictEqual(state.state, 'stopped');
  assert.deepStrictEqual(received.filter((m) => m === 'after destroy'), []);
  await new Promise((resolve) => {
    player.setLoggerCallback((entry) => { if (entry.message === 'registered again') resolve(); });
    player.sendLog(2, 'registered again');
  });
});

test('enqueue reads the item keys in order and converts their values', async () => {
  const player = new AudioPlayer();
  const read = [];
  // Records every key the engine reads, in order.
  const watched = (object) => new Proxy(object, {
    get(target, key, receiver) {
      if (typeof key === 'string') read.push(key);
      return Reflect.get(target, key, receiver);
    },
  });
  const item = watched({
    connections: [watched({ uri: 'http://127.0.0.1:1', local: true, relay: false })],
    parts: [watched({ endpoint: '/a', bitrate: 320.9, container: 'mp4', codec: 'aac', sampleRate: 44100, channels: 2 })],
    source: 's', token: 't', sourceVersion: 'v', gain: -2000, startOffset: -500, endOffset: 10, displayOffset: 0,
    identifier: 'order-1', key: '/k', ratingKey: '1', duration: 1000, startRamp: '', endRamp: '',
    longFormAudio: false, paused: false,
  });
  const logged = [];
  player.setLoggerCallback((entry) => { if (entry.message.includes('Queueing stream')) logged.push(entry.message); });
  await callWorker(player, 'enqueue', item);
  await callWorker(player, 'enqueue', { identifier: 'order-2', gain: -999, startOffset: 250, connections: [], parts: [] });
  await callWorker(player, 'stop');
  await callWorker(player, 'getQueue');
  player.setLoggerCallback(() => {});

  assert.deepStrictEqual(read, [
    'connections', 'uri', 'local', 'relay',
    'parts', 'endpoint', 'bitrate', 'container', 'codec', 'sampleRate', 'channels',
    'source', 'token', 'sourceVersion', 'gain', 'startOffset', 'endOffset', 'displayOffset', 'identifier', 'key',
    'ratingKey', 'duration', 'startRamp', 'endRamp', 'longFormAudio', 'paused',
  ]);
  // Below -1000 dB means no gain; negative start offsets start at 0.
  assert.match(logged[0], /identifier order-1, gain nan dB, .*start offset 0 ms/);
  assert.match(logged[1], /identifier order-2, gain -999\.0 dB, .*start offset 250 ms/);
});

test('script arguments are converted in argument order', async () => {
  const player = new AudioPlayer();
  const seen = [];
  const tracked = (name, value) => ({
    valueOf() { seen.push(name); return value; },
    toString() { seen.push(name); return String(value); },
  });
  const cases = [
    ['httpSendData', (done) => player.httpSendData(tracked('id', 987654), tracked('data', 'x'), done), ['id', 'data']],
    ['httpCompleteRequest', (done) => player.httpCompleteRequest(tracked('id', 987655), tracked('status', 200), {},
      tracked('body', 'b'), false, done), ['id', 'status', 'body']],
    ['httpSendFile', (done) => player.httpSendFile(tracked('id', 987656), {}, tracked('path', '/nonexistent'), done),
      ['id', 'path']],
  ];
  for (const [name, call, expected] of cases) {
    seen.length = 0;
    await new Promise((resolve) => call(() => resolve()));
    assert.deepStrictEqual(seen, expected, name);
  }
});
