"""Perft counts of well-known positions through the Python API, with the board checked at
every node: the generator call and every push/pop pair must leave fen() as it was."""

import pytest

from zelto_chess import Board, MoveGenerator

# Leaf counts by depth, up to the deepest depth of at most about 200,000 leaves.
PERFT = {
    "start": (
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
        [20, 400, 8902, 197281],
    ),
    "kiwipete": (
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
        [48, 2039, 97862],
    ),
    "position-3": ("8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -", [14, 191, 2812, 43238]),
    "position-4": (
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq -",
        [6, 264, 9467],
    ),
    "position-5": ("rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ -", [44, 1486, 62379]),
    "position-6": (
        "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -",
        [46, 2079, 89890],
    ),
}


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


@pytest.mark.parametrize("fen, expected", PERFT.values(), ids=PERFT.keys())
def test_perft(generator, fen, expected):
    board = Board(fen)
    counts = [0] * len(expected)
    walk(generator, board, len(expected), counts)
    assert counts == expected
    assert board.fen() == fen


def test_perft_of_mirrored_positions(generator):
    """The colour-exchanged mirror of each position has the same counts."""
    for name in ("kiwipete", "position-4", "position-5"):
        fen, expected = PERFT[name]
        board = Board(fen)
        board.reflect()
        counts = [0] * 2
        walk(generator, board, 2, counts)
        assert counts == expected[:2], name
