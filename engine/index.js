'use strict';
// Loads the native engine. TOLVAR_ADDON may point at another build of tolvar.node.
const path = require('path');

const addonPath = process.env.TOLVAR_ADDON || path.join(__dirname, '..', 'build', 'tolvar.node');
const addon = require(addonPath);

// The decoder plug-ins are built beside the addon; a script's own setPluginPath replaces this
// directory as long as it calls it before its first playback call.
new addon.AudioPlayer().setPluginPath(path.join(path.dirname(addonPath), 'plugins'));

module.exports = addon;
