'use strict';
// A small seeded generator (mulberry32): the same seed replays the same choices, so a failing chaos
// run can be repeated with CHAOS_SEED.

class Prng {
  constructor(seed) {
    this.state = seed >>> 0;
  }

  // A float in [0, 1).
  next() {
    this.state = (this.state + 0x6d2b79f5) >>> 0;
    let t = this.state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }

  // An integer in [min, max].
  int(min, max) {
    return min + Math.floor(this.next() * (max - min + 1));
  }

  chance(p) {
    return this.next() < p;
  }

  pick(list) {
    return list[Math.floor(this.next() * list.length)];
  }

  // Picks from [[weight, value], ...].
  weighted(entries) {
    const total = entries.reduce((sum, [weight]) => sum + weight, 0);
    let roll = this.next() * total;
    for (const [weight, value] of entries) {
      roll -= weight;
      if (roll < 0) return value;
    }
    return entries[entries.length - 1][1];
  }

  // An independent generator for another part of the run, derived from this one's seed.
  derive(salt) {
    return new Prng(Math.imul(this.state ^ salt, 0x9e3779b1) ^ salt);
  }
}

// A fresh seed when none is given: printed, so the run can be replayed.
function seedFromEnv(text) {
  if (text !== undefined && text !== '') {
    const seed = Number(text);
    if (!Number.isInteger(seed) || seed < 0 || seed > 0xffffffff) {
      throw new Error(`CHAOS_SEED must be an integer 0..4294967295, not ${text}`);
    }
    return seed;
  }
  return Math.floor(Math.random() * 0xffffffff);
}

module.exports = { Prng, seedFromEnv };
