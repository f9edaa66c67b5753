'use strict';
// The end of systemd's notify socket for tests: a unix datagram socket that keeps every message it gets,
// with the time it came.
const dgram = require('unix-dgram');

class NotifySocket {
  constructor(file) {
    this.path = file;
    this.messages = []; // [{ text, at }]
    this.m_socket = dgram.createSocket('unix_dgram', (buffer) => {
      this.messages.push({ text: buffer.toString('utf8'), at: Date.now() });
    });
    this.m_socket.bind(file);
  }

  texts() {
    return this.messages.map((m) => m.text);
  }

  count(text) {
    return this.messages.filter((m) => m.text === text).length;
  }

  close() {
    if (this.m_socket) this.m_socket.close();
    this.m_socket = null;
  }
}

module.exports = { NotifySocket };
