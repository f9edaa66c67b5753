'use strict';
// Tells systemd the service is ready (Type=notify). Node has no datagram sockets on Unix paths, so the
// message goes through systemd-notify, which the unit allows with NotifyAccess=all.
const { execFile } = require('child_process');
const log = require('./log');

function NotifyReady() {
  if (!process.env.NOTIFY_SOCKET) return Promise.resolve(false);
  return new Promise((resolve) => {
    execFile('systemd-notify', ['--ready', `--pid=${process.pid}`], { timeout: 10000 }, (error) => {
      if (error) log.warn(`Systemd: readiness not sent: ${error.message}`);
      resolve(!error);
    });
  });
}

module.exports = { NotifyReady };
