#!/usr/bin/env python3
"""Synthesises res/TakePhoto.wav, the camera-shutter click played when a photo is taken.

Two short clicks (the shutter opening and closing), each a burst of high-passed noise with a
damped resonance, 0.2 s in all, 22050 Hz, mono, 16-bit PCM. Only integer-seeded noise, plain
multiplications and additions are used (no libm), so every run writes the same bytes.

Usage: scripts/make_shutter_wav.py [output path]   (default: res/TakePhoto.wav beside scripts/)
"""
import os
import random
import struct
import sys
import wave

RATE = 22050
SECONDS = 0.2
SEED = 20140301

# Per-sample constants, written out so that no library function takes part in the result:
# decay factors exp(-1 / (tau * RATE)) and oscillator coefficients 2 * cos(2 * pi * f / RATE).
DECAY_FAST = 0.99548    # tau about 10 ms
DECAY_SLOW = 0.99698    # tau about 15 ms
DECAY_BODY = 0.99819    # tau about 25 ms
OSC_RING = 1.6180340    # about 2.2 kHz, a bright metallic ring
OSC_THUMP = 1.9932912   # about 290 Hz
SIN_THUMP = 0.0818191   # sin(2 * pi * 290 / RATE): starts the sine at unit amplitude


def click(n, start, level, decay, osc, ring_level, rng):
    """One click starting at sample start: noise burst plus a damped ringing resonator."""
    out = [0.0] * n
    env = level
    prev_noise = 0.0
    y1 = 0.0
    y2 = 0.0
    for i in range(start, n):
        noise = rng.random() * 2.0 - 1.0
        high = noise - prev_noise          # first-order high pass: crisp, not hissy
        prev_noise = noise
        # resonator driven by the noise burst, y[n] = c*y[n-1] - r*y[n-2] + x
        y = osc * 0.995 * y1 - 0.990025 * y2 + high * env * 0.05
        y2, y1 = y1, y
        out[i] = high * env * 0.5 + y * ring_level
        env *= decay
    return out


def thump(n, start, level, decay, osc):
    """A short low damped sine: the body of the mechanism."""
    out = [0.0] * n
    s1, s2 = 0.0, -SIN_THUMP   # sine recursion s[n] = c*s[n-1] - s[n-2]
    env = level
    for i in range(start, n):
        s = osc * s1 - s2
        s2, s1 = s1, s
        out[i] = s * env
        env *= decay
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "res", "TakePhoto.wav")
    n = int(RATE * SECONDS)
    rng = random.Random(SEED)
    layers = [
        click(n, 0, 1.0, DECAY_FAST, OSC_RING, 0.6, rng),
        thump(n, 0, 0.35, DECAY_BODY, OSC_THUMP),
        click(n, int(RATE * 0.075), 0.7, DECAY_SLOW, OSC_RING, 0.4, rng),
        thump(n, int(RATE * 0.075), 0.25, DECAY_BODY, OSC_THUMP),
    ]
    mix = [sum(layer[i] for layer in layers) for i in range(n)]
    # 10 ms linear fade at the end so the sound stops without a click of its own.
    fade = int(RATE * 0.01)
    for k in range(fade):
        mix[n - fade + k] *= (fade - k) / fade
    peak = max(abs(v) for v in mix) or 1.0
    scale = 0.8 * 32767 / peak
    frames = b"".join(struct.pack("<h", int(round(v * scale))) for v in mix)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)
    print("wrote %s: %d samples, %.3f s" % (os.path.normpath(path), n, n / RATE))


if __name__ == "__main__":
    main()
