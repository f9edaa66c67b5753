'use strict';
// The key remote controls the zone named (in Base64) by a retained setting. When none is retained once the
// subscription is answered, this service names its own zone, so the remote works out of the box; a setting
// someone else made is left alone.
const log = require('./log');
const topics = require('./zone-topics');

// The broker sends retained messages right after it answers the subscription.
const RETAINED_WAIT_MS = 1500;

class RemoteZoneSetting {
  constructor(broker, zoneName) {
    this.m_broker = broker;
    this.m_zoneName = zoneName;
    this.m_seen = false;
    this.m_timer = null;
    broker.on('connect', () => { this.m_seen = false; });
    broker.on('subscribed', () => {
      clearTimeout(this.m_timer);
      this.m_timer = setTimeout(() => this.publishIfMissing(), RETAINED_WAIT_MS);
    });
    broker.on('offline', () => clearTimeout(this.m_timer));
  }

  onMessage(topic, payload) {
    if (topic !== topics.REMOTE_CONTROL_ZONE) return;
    if (payload.length > 0) this.m_seen = true;
  }

  publishIfMissing() {
    if (this.m_seen || !this.m_broker.online) return;
    const encoded = Buffer.from(this.m_zoneName, 'utf8').toString('base64');
    log.info(`RemoteZoneSetting: no remote-control zone is set; naming this zone ("${this.m_zoneName}")`);
    this.m_broker.publishOnce(topics.REMOTE_CONTROL_ZONE, encoded);
    this.m_seen = true;
  }
}

module.exports = { RemoteZoneSetting };
