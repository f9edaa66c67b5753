'use strict';
// Where the service keeps what it must find again after a restart: the folder systemd made for it
// ($STATE_DIRECTORY, from the unit's StateDirectory=), else the user's state folder under the service's name.
const os = require('os');
const path = require('path');

function StateDirectory(name, env = process.env) {
  // systemd lists one folder per StateDirectory= entry, separated by colons; ours is the first.
  const fromUnit = (env.STATE_DIRECTORY || '').split(':')[0];
  if (fromUnit) return fromUnit;
  const base = env.XDG_STATE_HOME && path.isAbsolute(env.XDG_STATE_HOME)
    ? env.XDG_STATE_HOME : path.join(env.HOME || os.homedir(), '.local', 'state');
  return path.join(base, name);
}

module.exports = { StateDirectory };
