'use strict';
// Readiness and liveness for systemd (Type=notify with WatchdogSec=). The datagrams are sent from the
// service's own process: systemd credits a message to the unit by the sender's pid, which a helper
// child such as systemd-notify does not share. Pings come from the event loop, so a loop that is stuck
// stops them and systemd restarts the service.
const log = require('./log');

const MIN_PING_MS = 100;

// unix-dgram is a native module: a machine where it did not build still runs the service, unwatched.
function LoadDgram() {
  try {
    return require('unix-dgram');
  } catch (error) {
    log.warn(`Systemd: no datagram sockets (${error.message}); systemd is not told anything`);
    return null;
  }
}

// The ping interval in milliseconds: half of what systemd allows, or 0 when no watchdog is meant for us.
function PingInterval(env, pid) {
  const usec = Number(env.WATCHDOG_USEC);
  if (!Number.isSafeInteger(usec) || usec <= 0) return 0;
  if (env.WATCHDOG_PID && Number(env.WATCHDOG_PID) !== pid) return 0;
  return Math.max(MIN_PING_MS, Math.floor(usec / 2000));
}

class SystemdNotifier {
  constructor(env = process.env, pid = process.pid) {
    this.m_path = env.NOTIFY_SOCKET || '';
    this.m_pingMs = this.m_path ? PingInterval(env, pid) : 0;
    this.m_socket = null;
    this.m_timer = null;
    this.m_failed = false;
    if (this.m_path.startsWith('@')) {
      log.warn(`Systemd: abstract notify socket ${this.m_path} is not supported`);
      this.m_path = '';
    }
  }

  get pingMs() { return this.m_pingMs; }

  socket() {
    if (!this.m_socket && this.m_path) {
      const dgram = LoadDgram();
      if (!dgram) {
        this.m_path = '';
        return null;
      }
      try {
        this.m_socket = dgram.createSocket('unix_dgram');
        this.m_socket.on('error', (error) => this.reportFailure(error));
      } catch (error) {
        this.reportFailure(error);
        this.m_path = '';
      }
    }
    return this.m_socket;
  }

  // A socket that is gone is reported once; systemd notifications are never worth failing over.
  reportFailure(error) {
    if (this.m_failed) return;
    this.m_failed = true;
    log.warn(`Systemd: notification not sent to ${this.m_path}: ${error.message}`);
  }

  send(text) {
    const socket = this.socket();
    if (!socket) return Promise.resolve(false);
    const message = Buffer.from(text);
    return new Promise((resolve) => {
      try {
        socket.send(message, 0, message.length, this.m_path, (error) => {
          if (error) this.reportFailure(error);
          resolve(!error);
        });
      } catch (error) {
        this.reportFailure(error);
        resolve(false);
      }
    });
  }

  // Starts the pings; they run from start-up on, so a long folder scan does not look like a hang.
  startWatchdog() {
    if (!this.m_pingMs || this.m_timer) return;
    log.info(`Systemd: watchdog ping every ${this.m_pingMs} ms`);
    this.m_timer = setInterval(() => this.send('WATCHDOG=1'), this.m_pingMs);
    this.m_timer.unref();
  }

  async ready() {
    this.startWatchdog();
    const sent = await this.send('READY=1');
    if (sent) log.info('Systemd: ready');
    return sent;
  }

  async stopping() {
    if (this.m_timer) clearInterval(this.m_timer);
    this.m_timer = null;
    await this.send('STOPPING=1');
    if (this.m_socket) this.m_socket.close();
    this.m_socket = null;
  }
}

module.exports = { SystemdNotifier, PingInterval };
