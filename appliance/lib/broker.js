'use strict';
// The connection to the MQTT broker: reconnects every few seconds while the broker is away, subscribes
// again and republishes every retained value once it is back (a restarted broker may have lost them).
const { EventEmitter } = require('events');
const log = require('./log');

const RECONNECT_MS = 3000;
const MAX_PAYLOAD = 64 * 1024;

class Broker extends EventEmitter {
  // options: { url, clientId, subscriptions: [topic], will: { topic, payload } }. Values published before
  // connect() are sent once it is connected.
  constructor({ url, clientId, subscriptions, will }) {
    super();
    this.m_retained = new Map();
    this.m_subscriptions = subscriptions;
    this.m_connectedOnce = false;
    this.m_online = false;
    this.m_options = { url, clientId, will };
    this.m_client = null;
  }

  // The MQTT package takes a good part of a second to load on a small board: it is loaded here, after the
  // service has told systemd it is ready.
  connect() {
    const { url, clientId, will } = this.m_options;
    const mqtt = require('mqtt');
    this.m_client = mqtt.connect(url, {
      clientId,
      reconnectPeriod: RECONNECT_MS,
      connectTimeout: 5000,
      resubscribe: false,
      will: will ? { topic: will.topic, payload: will.payload, qos: 1, retain: true } : undefined,
    });
    this.m_client.on('connect', () => this.onConnect());
    this.m_client.on('close', () => this.onClose());
    // While the broker is away every retry fails the same way: that is said once.
    this.m_lastError = '';
    this.m_client.on('error', (error) => {
      const text = error.message || String(error);
      if (text !== this.m_lastError) log.warn(`Broker: ${text}`);
      this.m_lastError = text;
    });
    this.m_client.on('message', (topic, payload) => this.onMessage(topic, payload));
  }

  get online() { return this.m_online; }

  onConnect() {
    this.m_online = true;
    this.m_lastError = '';
    log.info(`Broker: connected${this.m_connectedOnce ? ' again' : ''}`);
    this.m_connectedOnce = true;
    for (const [topic, payload] of this.m_retained) this.m_client.publish(topic, payload, { qos: 1, retain: true });
    this.m_client.subscribe(this.m_subscriptions, { qos: 0 }, (error) => {
      if (error) log.warn(`Broker: subscribing failed: ${error.message}`);
      else this.emit('subscribed');
    });
    this.emit('connect');
  }

  onClose() {
    if (!this.m_online) return;
    this.m_online = false;
    log.warn(`Broker: connection lost, retrying every ${RECONNECT_MS / 1000} s`);
    this.emit('offline');
  }

  onMessage(topic, payload) {
    if (payload.length > MAX_PAYLOAD) {
      log.warn(`Broker: dropping a message of ${payload.length} bytes on ${topic}`);
      return;
    }
    this.emit('message', topic, payload);
  }

  // Publishes a retained value once it changed; it is sent again after each reconnect.
  publishRetained(topic, payload) {
    payload = String(payload);
    if (this.m_retained.get(topic) === payload) return;
    this.m_retained.set(topic, payload);
    if (this.m_online) this.m_client.publish(topic, payload, { qos: 1, retain: true });
  }

  // A retained value that is not this service's to keep: sent once, never repeated on reconnect.
  publishOnce(topic, payload) {
    if (this.m_online) this.m_client.publish(topic, String(payload), { qos: 1, retain: true });
  }

  // A retained value published by this service, or undefined.
  retained(topic) {
    return this.m_retained.get(topic);
  }

  end() {
    if (!this.m_client) return Promise.resolve();
    return new Promise((resolve) => this.m_client.end(false, {}, () => resolve()));
  }
}

module.exports = { Broker, RECONNECT_MS };
