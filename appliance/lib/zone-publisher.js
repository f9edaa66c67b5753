'use strict';
// Publishes the zone as retained values: its list entry, properties, now playing, settings, volume,
// outputs and the remote-control status. Values go out when they change; the seek position follows the
// engine's records, about once a second while playing.
const topics = require('./zone-topics');

function Bool(value) {
  return value ? 'true' : 'false';
}

// Whole seconds as the display shows them.
function Seconds(value) {
  return Number.isFinite(value) && value > 0 ? String(Math.floor(value)) : '0';
}

class ZonePublisher {
  // zone: { id, name, version }; broker: a Broker; player: a ZonePlayer; volume: a ZoneVolume;
  // covers: a CoverServer (imageKey for a track, serverUrl).
  constructor({ zone, broker, player, volume, covers, outputName }) {
    this.m_zone = zone;
    this.m_broker = broker;
    this.m_player = player;
    this.m_volume = volume;
    this.m_covers = covers;
    this.m_outputName = outputName;
  }

  set(property, value) {
    this.m_broker.publishRetained(topics.Zone(this.m_zone.id, property), value);
  }

  publishAll() {
    const { id, name } = this.m_zone;
    this.m_broker.publishRetained(topics.CONNECTED, 'true');
    this.m_broker.publishRetained(`${topics.CORE}/coreDetected`, 'true');
    this.m_broker.publishRetained(`${topics.CORE}/serverUrl`, this.m_covers.serverUrl);
    this.m_broker.publishRetained(`${topics.CORE}/serverName`, name);
    this.m_broker.publishRetained(`${topics.CORE}/id`, id);
    this.m_broker.publishRetained(`${topics.CORE}/version`, this.m_zone.version);
    this.m_broker.publishRetained(topics.AVAILABLE, JSON.stringify([{ id, name }]));
    this.set('id', id);
    this.set('name', name);
    this.set('outputs', JSON.stringify([{ display_name: this.m_outputName() }]));
    this.publishTrack();
    this.publishSettings();
    this.publishVolume();
  }

  // State, now playing, queue figures and the allowed actions.
  publishTrack() {
    const player = this.m_player;
    const order = player.order;
    const track = player.currentTrack;
    const state = player.state;
    const upcoming = order.upcomingSummary();
    this.set('state', state);
    this.set('nowPlaying/song', track ? track.title : '');
    this.set('nowPlaying/artist', track ? track.artist : '');
    this.set('nowPlaying/album', track ? track.album : '');
    this.set('nowPlaying/imageKey', track ? this.m_covers.imageKey(track) : 'NO_IMAGE');
    this.set('nowPlaying/length', Seconds(track ? player.duration : 0));
    this.publishPosition();
    this.set('queue_items_remaining', String(upcoming.count));
    this.set('queue_time_remaining', Seconds(upcoming.seconds));
    this.set('is_previous_allowed', Bool(track));
    this.set('is_next_allowed', Bool(track && order.peekSkip()));
    this.set('is_pause_allowed', Bool(state === 'playing' || state === 'loading'));
    this.set('is_play_allowed', Bool(track && state !== 'playing' && state !== 'loading'));
    this.set('is_seek_allowed', Bool(track && state !== 'stopped'));
  }

  publishPosition() {
    this.set('nowPlaying/seekPosition', Seconds(this.m_player.position));
    this.set('nowPlaying/length', Seconds(this.m_player.currentTrack ? this.m_player.duration : 0));
  }

  publishSettings() {
    const order = this.m_player.order;
    this.set('settings/shuffle', Bool(order.shuffle));
    this.set('settings/autoRadio', Bool(order.radio));
    this.set('settings/loop', order.loop);
    // What follows may have changed with the order.
    this.set('queue_items_remaining', String(order.upcomingSummary().count));
    this.set('is_next_allowed', Bool(this.m_player.currentTrack && order.peekSkip()));
  }

  publishVolume() {
    const v = this.m_volume;
    this.set('volume/available', 'true');
    this.set('volume/type', 'number');
    this.set('volume/is_muted', Bool(v.muted));
    this.set('volume/value', String(v.value));
    this.set('volume/min', String(v.min));
    this.set('volume/max', String(v.max));
    this.set('volume/hard_limit_min', String(v.min));
    this.set('volume/hard_limit_max', String(v.max));
    this.set('volume/soft_limit', String(v.max));
    this.set('volume/step', String(v.step));
  }
}

module.exports = { ZonePublisher };
