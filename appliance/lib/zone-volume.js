'use strict';
// The zone's volume: 0 to 100 in steps of 1 on the engine's mixer, and a mute that keeps the level.

class ZoneVolume {
  constructor(apply, initial = 50) {
    this.m_apply = apply; // (engineVolume) => void
    this.min = 0;
    this.max = 100;
    this.step = 1;
    this.value = this.clamp(initial);
    this.muted = false;
    this.m_apply(this.value);
  }

  clamp(value) {
    // One decimal, as the display sends it.
    return Math.round(Math.min(this.max, Math.max(this.min, value)) * 10) / 10;
  }

  // A new level also ends a mute: turning the volume is meant to be heard.
  set(value) {
    if (!Number.isFinite(value)) return false;
    const next = this.clamp(value);
    if (next === this.value && !this.muted) return false;
    this.value = next;
    this.muted = false;
    this.m_apply(this.value);
    return true;
  }

  change(delta) {
    return Number.isFinite(delta) ? this.set(this.value + delta) : false;
  }

  toggleMute() {
    this.muted = !this.muted;
    this.m_apply(this.muted ? 0 : this.value);
    return true;
  }
}

module.exports = { ZoneVolume };
