#!/usr/bin/env python3
"""Writes the first inputs of the native fuzz targets, from which their corpora grew.

    python fuzz/native/seeds.py TARGET DIR

TARGET is fen_read, push_pop or move_list. The inputs come from the perft positions of
tests/data/perft.json, a few tactical ones and the first benchmark positions of
tests/data/bench_positions.fen, and, for the FEN reader, texts that take every path of it:
six fields, other white space, every error, a placement that wraps round, bytes that are no
UTF-8. The committed corpora in fuzz/corpus/ are these inputs and what the fuzzers found from
them, merged (libFuzzer's -merge=1); this script is how to start one again from nothing.
"""

from __future__ import annotations

import hashlib
import json
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "tests", "data")

TACTICAL = [
    "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3",
    "8/8/8/2k5/2pP4/8/B7/4K3 b - d3",
    "8/8/8/8/k2Pp2Q/8/8/3K4 b - d3",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - -",
    "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -",
    "8/P7/8/8/8/8/8/k6K w - -",
    "8/8/8/8/8/8/8/R6k w - -",
    "4k3/8/3N4/3pP3/8/8/8/4K3 w - d6",
]

# Texts for the FEN reader beside the positions: each field's forms and errors.
FEN_TEXTS = [
    b"",
    b" ",
    b"K",
    b"8/8/8/8/8/8/8/8 w - -",
    b"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    b"k7/8/8/8/8/8/7/K7 w - -",
    b"QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQQ w - -",
    b"44/8/8/8/8/8/8/8 b KQkq e6",
    b"8/8/8/8/8/8/8/8 W - -",
    b"8/8/8/8/8/8/8/8 w KX -",
    b"8/8/8/8/8/8/8/8 w K-Q -",
    b"8/8/8/8/8/8/8/8 w -KQ i9",
    b"8/8/8/8/8/8/8/8 w",
    b"8/8 w -",
    b"8/8/8/8/8/8/8/7X w - -",
    b"\t8/8/8/8/8/8/8/8\nb\x0bq\x0c-\r",
    "\u00a0K\u3000w\u2028-\u0085-\u2000\u205f".encode(),
    b"8/8/8/8/8/8/8/8\xc2\xa0w - -",
    b"8/8/8/8/8/8/8/8\xc0\xa0w - -",
    b"8/8/8/8/8/8/8/8 w \xe2\x82\xac -",
    b"8/8/8/8/8/8/8/8\xff w - -",
    b"8/8/8/8/8/8/8/8 w - e\xe3\x80\x80x",
    b"\xed\xa0\x80",
    b"\xf0\x9f\x98\x80 w - -",
]


def positions() -> list[str]:
    with open(os.path.join(DATA, "perft.json"), encoding="utf-8") as f:
        fens = [entry["fen"] for entry in json.load(f)] + TACTICAL
    with open(os.path.join(DATA, "bench_positions.fen"), encoding="utf-8") as f:
        bench = [line.strip() for line in f if line.strip()]
    return fens + bench[:24]


def raw_board(fen: str) -> bytes:
    """The raw form of a position: twelve little-endian bitboards and the flags word."""
    letters = "PNBRQKpnbrqk"
    boards = [0] * 12
    placement, side, castling, en_passant = fen.split()[:4]
    for rank, row in enumerate(reversed(placement.split("/"))):
        file = 0
        for c in row:
            if c.isdigit():
                file += int(c)
            else:
                boards[letters.index(c)] |= 1 << (8 * rank + file)
                file += 1
    flags = 1 if side == "w" else 0
    for i, right in enumerate("KQkq"):
        if right in castling:
            flags |= 2 << i
    if en_passant != "-":
        flags |= 1 << ((5 if side == "w" else 13) + "abcdefgh".index(en_passant[0]))
    return struct.pack("<13Q", *boards, flags)


def program(rng: random.Random, steps: int) -> bytes:
    """Operation bytes each with its argument bytes, most of them pushes of listed moves."""
    out = bytearray()
    for _ in range(steps):
        out += bytes([rng.choice([0, 0, 0, 1, 2, 3, 4, 5]), rng.randrange(256), rng.randrange(256)])
    return bytes(out)


def inputs(target: str) -> list[bytes]:
    rng = random.Random(1)
    fens = positions()
    if target == "fen_read":
        return [fen.encode() for fen in fens] + FEN_TEXTS
    texts = [
        b"\x03\x04e2e4",
        b"\x03\x05a7a8q",
        b"\x03\x04e1g1",
        b"\x03\x05e2e4k",
        b"\x03\x04i2e4",
        b"\x03\x04\xc5\xa1e4",
        b"\x03\x03e2e",
        b"\x04",
    ]
    seeds = []
    for i, fen in enumerate(fens):
        head = b"\x00" + fen.encode() + b"\n" if i % 3 else b"\x01" + raw_board(fen)
        seeds.append(head + program(rng, 6))
        if target == "push_pop":
            seeds.append(head + texts[i % len(texts)] + b"\x04\x05" + program(rng, 3))
    return seeds


def main() -> int:
    if len(sys.argv) != 3 or sys.argv[1] not in ("fen_read", "push_pop", "move_list"):
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(sys.argv[2], exist_ok=True)
    for data in inputs(sys.argv[1]):
        name = hashlib.sha1(data).hexdigest()  # libFuzzer's own naming
        with open(os.path.join(sys.argv[2], name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
