'use strict';
// Loads the native engine. TOLVAR_ADDON may point at another build of tolvar.node.
const path = require('path');

const addonPath = process.env.TOLVAR_ADDON || path.join(__dirname, '..', 'build', 'tolvar.node');
module.exports = require(addonPath);
