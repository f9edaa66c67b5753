'use strict';
// The two output routes of a chaos run: JACK (jackd's dummy driver, paced in real time, restarted
// at random) and ALSA's null PCM (unpaced, writes nothing). Each gives the engine's environment.
const fs = require('fs');
const path = require('path');
const { JackChaos } = require('./jack');

const ROUTES = ['jack', 'alsa'];

// Null PCMs under the default name and two others, so setAudioDevice has somewhere to move to.
function nullAlsaConfig(dir) {
  const conf = path.join(dir, 'asound.conf');
  fs.writeFileSync(conf, [
    'pcm.!default { type plug slave.pcm "null" hint.description "Null output (chaos)" }',
    'pcm.chaos_null_a { type plug slave.pcm "null" hint.description "Null output A (chaos)" }',
    'pcm.chaos_null_b { type null hint.description "Null output B (chaos)" }',
    '',
  ].join('\n'));
  return `/usr/share/alsa/alsa.conf:${conf}`;
}

// Resolves with { env, jack }: variables to set (undefined: unset) and the JackChaos, if any.
async function prepareRoute(route, dir, prng, note) {
  if (route === 'jack') {
    const jack = new JackChaos(prng, note);
    const name = await jack.start();
    return { env: { TESSARA_JACK: '1', JACK_DEFAULT_SERVER: name, JACK_NO_AUDIO_RESERVATION: '1' }, jack };
  }
  if (route === 'alsa') return { env: { TESSARA_JACK: undefined, ALSA_CONFIG_PATH: nullAlsaConfig(dir) }, jack: null };
  throw new Error(`unknown chaos route ${route} (${ROUTES.join(' or ')})`);
}

module.exports = { ROUTES, prepareRoute };
