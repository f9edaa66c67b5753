'use strict';
// Acts on the remote-control commands for this zone. A payload is outside input: anything that is not a
// JSON object with a known command and the right member types is logged and dropped.
const log = require('./log');
const { LOOP_MODES } = require('./play-order');

function ParseCommand(payload) {
  let command;
  try {
    command = JSON.parse(payload.toString('utf8'));
  } catch (error) {
    return { error: 'not JSON' };
  }
  if (!command || typeof command !== 'object' || Array.isArray(command)) return { error: 'not a JSON object' };
  if (typeof command.command !== 'string') return { error: 'no command' };
  return { command };
}

class CommandHandler {
  // zoneId: the zone's id; player: ZonePlayer; volume: ZoneVolume; changed: { settings, volume }
  // callbacks that republish what a command changed.
  constructor({ zoneId, player, volume, changed }) {
    this.m_zoneId = zoneId;
    this.m_player = player;
    this.m_volume = volume;
    this.m_changed = changed;
    this.m_standby = false;
    this.m_actions = {
      playpause: () => player.playPause(),
      previous: () => player.previous(),
      next: () => player.next(),
      stop: () => player.stop(),
      mute_volume: () => this.volumeChanged(volume.toggleMute()),
      toggle_standby: () => this.toggleStandby(),
      set_radio: (c) => this.setOrder(c, 'radio', typeof c.radio === 'boolean', () => player.order.setRadio(c.radio)),
      set_shuffle: (c) => this.setOrder(c, 'shuffle', typeof c.shuffle === 'boolean',
        () => player.order.setShuffle(c.shuffle)),
      set_loopmode: (c) => this.setOrder(c, 'loop', LOOP_MODES.includes(c.loop), () => player.order.setLoop(c.loop)),
      set_volume: (c) => this.setVolume(c),
    };
  }

  handle(payload) {
    const { command, error } = ParseCommand(payload);
    if (error) {
      log.warn(`Commands: ignoring a command payload (${error}): ${payload.toString('utf8').slice(0, 200)}`);
      return false;
    }
    if (command.zone_id !== this.m_zoneId) {
      log.debug(`Commands: "${command.command}" is for another zone`);
      return false;
    }
    const action = Object.prototype.hasOwnProperty.call(this.m_actions, command.command)
      ? this.m_actions[command.command] : null;
    if (!action) {
      log.warn(`Commands: unknown command "${command.command.slice(0, 64)}"`);
      return false;
    }
    log.info(`Commands: ${command.command}${command.how ? ` ${command.how}` : ''}` +
      `${command.value !== undefined ? ` ${command.value}` : ''}`);
    action(command);
    return true;
  }

  invalid(command, member) {
    log.warn(`Commands: "${command.command}" without a valid "${member}"`);
  }

  setOrder(command, member, valid, apply) {
    if (!valid) return this.invalid(command, member);
    if (apply()) this.m_player.orderChanged();
    this.m_changed.settings();
  }

  setVolume(command) {
    const value = command.value;
    if (typeof value !== 'number' || !Number.isFinite(value)) return this.invalid(command, 'value');
    if (command.how === 'absolute') this.volumeChanged(this.m_volume.set(value));
    else if (command.how === 'relative') this.volumeChanged(this.m_volume.change(value));
    else this.invalid(command, 'how');
  }

  volumeChanged(changed) {
    if (changed) this.m_changed.volume();
  }

  // Standby pauses the zone; leaving it leaves playback for the user to resume.
  toggleStandby() {
    this.m_standby = !this.m_standby;
    log.info(`Commands: standby ${this.m_standby ? 'on' : 'off'}`);
    if (this.m_standby) this.m_player.pause();
  }
}

module.exports = { CommandHandler, ParseCommand };
