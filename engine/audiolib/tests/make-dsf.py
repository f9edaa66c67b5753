#!/usr/bin/env python3
"""Writes a short stereo DSF file (DSD64) holding a 1 kHz tone, for decoder tests."""
import math
import struct
import sys

RATE = 2822400
SECONDS = 0.25
BLOCK = 4096


def modulate(freq, amplitude, count):
    """First-order sigma-delta: one bit per sample, packed LSB first."""
    out = bytearray((count + 7) // 8)
    acc = 0.0
    for i in range(count):
        x = amplitude * math.sin(2 * math.pi * freq * i / RATE)
        bit = 1 if acc >= 0 else 0
        acc += x - (1.0 if bit else -1.0)
        if bit:
            out[i >> 3] |= 1 << (i & 7)
    return out


def main(path):
    count = int(RATE * SECONDS)
    channels = [modulate(1000, 0.5, count), modulate(1500, 0.4, count)]
    blocks = (len(channels[0]) + BLOCK - 1) // BLOCK
    data = bytearray()
    for b in range(blocks):
        for ch in channels:
            block = ch[b * BLOCK:(b + 1) * BLOCK]
            data += block + bytes(BLOCK - len(block))
    fmt = struct.pack("<4sQIIIIIIQII", b"fmt ", 52, 1, 0, 2, 2, RATE, 1, count, BLOCK, 0)
    data_chunk = struct.pack("<4sQ", b"data", 12 + len(data)) + data
    total = 28 + len(fmt) + len(data_chunk)
    head = struct.pack("<4sQQQ", b"DSD ", 28, total, 0)
    with open(path, "wb") as f:
        f.write(head + fmt + data_chunk)


if __name__ == "__main__":
    main(sys.argv[1])
