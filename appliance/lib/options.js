'use strict';
// The zone service's command line.

const USAGE = `usage: zone-service.js [options] MUSIC_FOLDER
       zone-service.js [options] --server URL --play-queue PATH [--token TOKEN]
options:
  --zone NAME        the zone's display name (default "Hugo2X", the zone the display follows by default)
  --zone-id ID       the zone's id (default: derived from the name)
  --broker-port N    MQTT broker port on 127.0.0.1 (default NORVALE_MQTT_PORT or 1883)
  --http-port N      port of the cover art server (default 0: any free port)
  --volume N         starting volume, 0 to 100 (default 50)
  --shuffle-seed N   shuffle with a repeatable order (tests)
  --paused           queue the first track paused instead of playing it at once
  --debug            debug lines on standard error`;

function Port(text, name) {
  const n = Number(text);
  if (!Number.isInteger(n) || n < 0 || n > 65535) throw new Error(`${name} must be a port number`);
  return n;
}

function ParseOptions(argv, env = process.env) {
  const options = {
    zone: 'Hugo2X', zoneId: '', brokerPort: Port(env.NORVALE_MQTT_PORT || 1883, 'NORVALE_MQTT_PORT'),
    httpPort: 0, volume: 50, shuffleSeed: null, paused: false, debug: false, music: '', server: '', playQueue: '', token: '',
  };
  const takesValue = {
    '--zone': (v) => { options.zone = v; },
    '--zone-id': (v) => { options.zoneId = v; },
    '--broker-port': (v) => { options.brokerPort = Port(v, '--broker-port'); },
    '--http-port': (v) => { options.httpPort = Port(v, '--http-port'); },
    '--volume': (v) => {
      options.volume = Number(v);
      if (!Number.isFinite(options.volume)) throw new Error('--volume must be a number');
    },
    '--shuffle-seed': (v) => {
      options.shuffleSeed = Number(v);
      if (!Number.isInteger(options.shuffleSeed)) throw new Error('--shuffle-seed must be an integer');
    },
    '--server': (v) => { options.server = v; },
    '--play-queue': (v) => { options.playQueue = v; },
    '--token': (v) => { options.token = v; },
  };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (takesValue[arg]) {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      takesValue[arg](argv[++i]);
    } else if (arg === '--paused') {
      options.paused = true;
    } else if (arg === '--debug') {
      options.debug = true;
    } else if (arg.startsWith('--')) {
      throw new Error(`unknown option ${arg}`);
    } else if (!options.music) {
      options.music = arg;
    } else {
      throw new Error(`one music folder only (${arg})`);
    }
  }
  if (!options.zone.trim()) throw new Error('--zone must not be empty');
  if (Boolean(options.server) !== Boolean(options.playQueue)) throw new Error('--server and --play-queue go together');
  if (!options.music && !options.server) throw new Error('a music folder or a media server play queue is needed');
  if (options.music && options.server) throw new Error('either a music folder or a play queue, not both');
  if (options.zoneId && !/^[A-Za-z0-9_.-]{1,64}$/.test(options.zoneId)) {
    throw new Error('--zone-id may hold letters, digits, "_", "." and "-" only');
  }
  return options;
}

module.exports = { ParseOptions, USAGE };
