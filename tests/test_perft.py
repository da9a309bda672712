"""Perft counts of well-known positions through the Python API, with the board checked at
every node: the generator call and every push/pop pair must leave fen() as it was."""

import json
import os

import pytest
from zelto_chess import Board, MoveGenerator

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "perft.json")
LEAF_LIMIT = 200_000


def load_positions():
    """Each position of tests/data/perft.json with its leaf counts by depth, up to the deepest
    depth of at most LEAF_LIMIT leaves (the data file holds deeper counts for the benchmarks)."""
    with open(DATA, encoding="utf-8") as f:
        entries = json.load(f)
    positions = {}
    for entry in entries:
        counts = [entry["perft"][str(depth)] for depth in range(1, len(entry["perft"]) + 1)]
        positions[entry["name"]] = (entry["fen"], [c for c in counts if c <= LEAF_LIMIT])
    return positions


PERFT = load_positions()


def walk(generator, board, depth, counts, ply=0):
    """Adds the number of nodes at each ply below this one to counts[ply]."""
    fen = board.fen()
    moves = generator(board)
    assert board.fen() == fen
    assert len(set(moves)) == len(moves)
    counts[ply] += len(moves)
    for move in moves:
        board.push(move)
        if depth > 1:
            walk(generator, board, depth - 1, counts, ply + 1)
        board.pop()
        assert board.fen() == fen, move


@pytest.fixture(scope="module")
def generator():
    return MoveGenerator()


@pytest.mark.parametrize(
    "fen, expected", PERFT.values(), ids=[name.replace(" ", "-") for name in PERFT]
)
def test_perft(generator, fen, expected):
    board = Board(fen)
    counts = [0] * len(expected)
    walk(generator, board, len(expected), counts)
    assert counts == expected
    assert board.fen() == fen


def test_perft_of_mirrored_positions(generator):
    """The colour-exchanged mirror of each position has the same counts."""
    for name in ("Kiwipete", "position 4", "position 5"):
        fen, expected = PERFT[name]
        board = Board(fen)
        board.reflect()
        counts = [0] * 2
        walk(generator, board, 2, counts)
        assert counts == expected[:2], name
