#!/usr/bin/env python3
"""Writes the MIDI test tune: four bars of a small mambo for trumpet, piano, bass and Latin percussion.

Usage: make_tune.py OUTPUT.MID
The tune is our own: a I-IV-V-I phrase in C with a syncopated trumpet line over a piano montuno, a
tumbao bass, claves, cowbell and congas. The file is a standard MIDI file (format 0, one track) that any
General MIDI player plays; the same input always gives the same bytes.
"""

import struct
import sys

PPQ = 480             # ticks per quarter note
TEMPO_BPM = 200
EIGHTH = PPQ // 2
BAR = 4 * PPQ

# General MIDI programs and channels.
TRUMPET, PIANO, BASS = 56, 0, 32
CH_TRUMPET, CH_PIANO, CH_BASS, CH_DRUMS = 0, 1, 2, 9
CLAVES, COWBELL, CONGA_HIGH_MUTE, CONGA_HIGH_OPEN, CONGA_LOW = 75, 56, 62, 63, 64

NOTE = {name: number for number, name in enumerate(
    ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"])}


def pitch(name: str) -> int:
    """MIDI note number of a name such as "C4" (middle C is 60) or "F#3"."""
    return 12 * (int(name[-1]) + 1) + NOTE[name[:-1]]


class Track:
    """Collects note-on/off events with absolute times and writes them as one MTrk chunk."""

    def __init__(self) -> None:
        self.events: list[tuple[int, int, bytes]] = []  # (tick, order, bytes): offs sort before ons

    def program(self, channel: int, number: int) -> None:
        self.events.append((0, 0, bytes([0xC0 | channel, number])))

    def note(self, channel: int, key: int, start: int, length: int, velocity: int) -> None:
        self.events.append((start, 2, bytes([0x90 | channel, key, velocity])))
        self.events.append((start + length, 1, bytes([0x80 | channel, key, 0])))

    def chunk(self) -> bytes:
        tempo = 60_000_000 // TEMPO_BPM
        body = bytearray(b"\x00\xff\x51\x03" + tempo.to_bytes(3, "big"))
        body += b"\x00\xff\x58\x04\x04\x02\x18\x08"  # 4/4
        now = 0
        for tick, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            body += variable_length(tick - now) + data
            now = tick
        body += variable_length(PPQ) + b"\xff\x2f\x00"  # a beat of ring-out, then end of track
        return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def variable_length(value: int) -> bytes:
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


CHORDS = [  # one chord per bar: root for the bass, voicing for the piano
    ("C3", ["C4", "E4", "G4"]),
    ("F3", ["C4", "F4", "A4"]),
    ("G3", ["B3", "D4", "G4"]),
    ("F3", ["C4", "F4", "A4"]),
]

# Trumpet line, bars of (start in eighths, length in eighths, note); rests are gaps.
MELODY = [
    [(0, 1, "G4"), (1, 1, "C5"), (3, 2, "E5"), (6, 1, "D5"), (7, 1, "C5")],
    [(1, 1, "A4"), (2, 1, "C5"), (3, 3, "F5"), (6, 2, "E5")],
    [(0, 1, "D5"), (1, 1, "B4"), (3, 1, "G4"), (4, 2, "D5"), (6, 1, "F5"), (7, 1, "E5")],
    [(0, 8, "C5")],
]


def write_tune(path: str) -> None:
    t = Track()
    t.program(CH_TRUMPET, TRUMPET)
    t.program(CH_PIANO, PIANO)
    t.program(CH_BASS, BASS)
    bars = len(MELODY)
    for bar in range(bars):
        at = bar * BAR
        root, voicing = CHORDS[bar % len(CHORDS)] if bar < bars - 1 else ("C3", ["C4", "E4", "G4"])
        for start, length, name in MELODY[bar]:
            t.note(CH_TRUMPET, pitch(name), at + start * EIGHTH, length * EIGHTH - 30, 100)
        if bar == bars - 1:  # the last bar: one held chord and a low C
            for name in voicing + ["C5"]:
                t.note(CH_PIANO, pitch(name), at, BAR, 80)
            t.note(CH_BASS, pitch("C2"), at, BAR, 100)
            t.note(CH_DRUMS, CONGA_LOW, at, EIGHTH, 100)
            t.note(CH_DRUMS, CLAVES, at, EIGHTH, 90)
            continue
        # Montuno: the chord on the off-beats of the eighths pattern 1 . 3 4 . 6 . 8
        for step in (0, 2, 3, 5, 7):
            for name in voicing:
                t.note(CH_PIANO, pitch(name), at + step * EIGHTH, EIGHTH - 20, 70)
        # Tumbao: the fifth on the "and" of two, the root on four.
        fifth = pitch(root) + 7 - 12
        t.note(CH_BASS, fifth, at + 3 * EIGHTH, 3 * EIGHTH - 20, 100)
        t.note(CH_BASS, pitch(root) - 12, at + 6 * EIGHTH, 2 * EIGHTH - 20, 100)
        # 3-2 clave over two bars, cowbell on the beats, congas on the off-beats.
        clave = (0, 3, 6) if bar % 2 == 0 else (2, 4)
        for step in clave:
            t.note(CH_DRUMS, CLAVES, at + step * EIGHTH, EIGHTH, 95)
        for beat in range(4):
            t.note(CH_DRUMS, COWBELL, at + beat * PPQ, EIGHTH, 60)
        for step, key in ((1, CONGA_HIGH_MUTE), (3, CONGA_HIGH_OPEN), (5, CONGA_HIGH_MUTE),
                          (6, CONGA_LOW), (7, CONGA_HIGH_OPEN)):
            t.note(CH_DRUMS, key, at + step * EIGHTH, EIGHTH, 85)
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ)
    with open(path, "wb") as f:
        f.write(header + t.chunk())


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_tune.py OUTPUT.MID")
    write_tune(sys.argv[1])
