'use strict';
// Runs the installed zone service as systemd would run its installed unit (first argument): the command
// line of ExecStart= under the unit's Environment=, as an unprivileged user, with a notify socket and a
// watchdog, HOME in the unit's state folder (second argument, made here as StateDirectory= would be), on
// the demo album, to ALSA's null PCM and a mosquitto of its own. Passes when the service says READY=1,
// its zone plays a track of the album (state records over MQTT) and it stops cleanly on SIGTERM.
const fs = require('fs');
const os = require('os');
const path = require('path');
const mqtt = require('mqtt');
const { ParseUnit, EnvironmentOf, ExpandCommand } = require('../appliance/test/unit-file');
const { NotifySocket } = require('../appliance/test/notify-socket');
const { Broker, FreePort, Peer, WaitFor } = require('../appliance/test/peers');
const topics = require('../appliance/lib/zone-topics');

const [unitFile, stateDir] = process.argv.slice(2);
const USER = 'nobody';
const ZONE = 'Package Test';

function NullAlsaConfig(dir) {
  const conf = path.join(dir, 'asound.conf');
  fs.writeFileSync(conf, 'pcm.!default { type plug slave.pcm "null" }\n');
  return `/usr/share/alsa/alsa.conf:${conf}`;
}

// The zone's records: the last payload of each property ("state", "nowPlaying/song", ...) and every state.
function Watch(port) {
  const seen = {};
  const states = [];
  const client = mqtt.connect(`mqtt://127.0.0.1:${port}`, { reconnectPeriod: 200 });
  client.on('connect', () => client.subscribe(`${topics.REMOTE}/roon/Zones/#`));
  client.on('message', (topic, payload) => {
    const property = topic.slice(`${topics.REMOTE}/roon/Zones/`.length).replace(/^[^/]+\//, '');
    seen[property] = payload.toString();
    if (property === 'state') states.push(seen.state);
  });
  return { seen, states, end: () => client.endAsync() };
}

async function Main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'installed-zone-'));
  // Readable by the service's user: the album, the ALSA settings and the notify socket.
  fs.chmodSync(dir, 0o755);
  process.env.TOLVAR_DEMO_DIR = path.join(dir, 'demo');
  const { makeAlbum, albumDir } = require('../engine/demo');
  makeAlbum();
  const user = os.userInfo({ username: USER });
  fs.mkdirSync(stateDir, { recursive: true, mode: 0o755 });
  fs.chownSync(stateDir, user.uid, user.gid);

  const brokerPort = await FreePort();
  const broker = new Broker(dir, brokerPort);
  await broker.start();
  const watch = Watch(brokerPort);
  const socket = new NotifySocket(path.join(dir, 'notify'));
  fs.chmodSync(socket.path, 0o777);

  const service = ParseUnit(fs.readFileSync(unitFile, 'utf8')).Service;
  const unitEnv = { ...EnvironmentOf(service.Environment), NORVALE_ZONE: ZONE, NORVALE_MUSIC: albumDir };
  const argv = ExpandCommand(service.ExecStart[0], unitEnv);
  const env = {
    PATH: '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin', LANG: 'C.UTF-8',
    ...unitEnv, HOME: stateDir, NOTIFY_SOCKET: socket.path,
    WATCHDOG_USEC: String(Number(service.WatchdogSec[0]) * 1e6),
    NORVALE_MQTT_PORT: String(brokerPort), ALSA_CONFIG_PATH: NullAlsaConfig(dir),
  };
  console.log(`installed-zone-service: ${argv.join(' ')} (as ${USER})`);
  const zone = new Peer('zone', 'setpriv', [`--reuid=${user.uid}`, `--regid=${user.gid}`, '--clear-groups', ...argv],
    { env, cwd: '/' });
  try {
    await WaitFor(() => socket.count('READY=1') === 1 || !zone.running, 60000, 'READY=1');
    if (!zone.running) throw new Error('the zone service ended before it was ready');
    await WaitFor(() => watch.states.includes('playing') && watch.seen['nowPlaying/song'], 60000, 'the album to play');
    console.log(`installed-zone-service: ready; zone "${watch.seen.name}" played "${watch.seen['nowPlaying/song']}"`
      + ` (states ${[...new Set(watch.states)].join(', ')})`);
    await zone.stop('SIGTERM');
    const exit = await zone.exited;
    if (exit.code !== 0) throw new Error(`the zone service ended with ${JSON.stringify(exit)}`);
    await WaitFor(() => socket.count('STOPPING=1'), 10000, 'STOPPING=1');
    console.log('installed-zone-service: stopped cleanly on SIGTERM');
  } catch (error) {
    error.message += `\n--- zone service output (end) ---\n${zone.output.slice(-4000)}`;
    throw error;
  } finally {
    await zone.stop('SIGKILL');
    await watch.end();
    socket.close();
    await broker.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

Main().then(() => process.exit(0), (error) => {
  console.error(`installed-zone-service: ${error.stack || error}`);
  process.exit(1);
});
