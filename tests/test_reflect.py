"""reflect(): the colour-exchanged mirror image, in place, without history."""

import chess
import pytest
from failing_calls import ABSENT
from oracles import oracle_fen, plane_masks
from zelto_chess import Board


def test_start_position(start):
    planes = start.bitboard()
    assert start.reflect() is None
    assert start.bitboard() == planes
    assert start.fen() == "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq -"
    assert start.turn() == "black"


def test_after_double_push_history_is_gone(start, fault):
    start.push("e2e4")
    start.reflect()
    assert start.fen() == "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq e6"
    assert plane_masks(start.bitboard())[6] == (0xFF << 48) & ~(1 << 52) | 1 << 36
    with fault(ABSENT):
        start.pop()
    assert start.fen() == "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq e6"
    start.push("d2d4")  # new moves can be taken back, but only those
    start.pop()
    assert start.fen() == "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq e6"
    with fault(ABSENT):
        start.pop()


@pytest.mark.parametrize(
    "castling, reflected",
    [
        ("KQ", "kq"),
        ("kq", "KQ"),
        ("K", "k"),
        ("Q", "q"),
        ("k", "K"),
        ("q", "Q"),
        ("Kq", "Qk"),
        ("-", "-"),
        ("KQkq", "KQkq"),
    ],
)
def test_castling_rights_change_sides(castling, reflected):
    board = Board(f"4k3/8/8/8/8/8/8/4K3 w {castling} -")
    board.reflect()
    assert board.fen() == f"4k3/8/8/8/8/8/8/4K3 b {reflected} -"


@pytest.mark.parametrize(
    "before, after",
    [
        ("8/8/8/8/8/8/8/K7 w - -", "k7/8/8/8/8/8/8/8 b - -"),
        ("7r/8/8/8/8/8/8/8 b - -", "8/8/8/8/8/8/8/7R w - -"),
        ("8/8/8/8/8/2N5/8/8 w - -", "8/8/2n5/8/8/8/8/8 b - -"),  # files are never exchanged
        ("8/1q6/8/8/8/8/6B1/8 w - -", "8/6b1/8/8/8/8/1Q6/8 b - -"),
        ("8/8/8/3pP3/8/8/8/8 w - d6", "8/8/8/8/3Pp3/8/8/8 b - d3"),
        ("8/8/8/8/1pP5/8/8/8 b - c3", "8/8/8/1Pp5/8/8/8/8 w - c6"),
    ],
)
def test_pieces_and_en_passant(before, after):
    board = Board(before)
    board.reflect()
    assert board.fen() == after
    board.reflect()
    assert board.fen() == before


def test_overlapping_pieces_survive_twice():
    # fen() shows only one piece per square; the planes show both.
    board = Board("N9999999n w - -")
    planes = board.bitboard()
    board.reflect()
    masks = plane_masks(board.bitboard())
    assert masks[1] == masks[7] == 1 << 56
    board.reflect()
    assert board.bitboard() == planes


def test_against_python_chess_mirror(sample_fens):
    for text in sample_fens:
        board = Board(text)
        planes = board.bitboard()
        board.reflect()
        assert board.fen() == oracle_fen(chess.Board(text).mirror())
        board.reflect()
        assert board.fen() == text
        assert board.bitboard() == planes


def test_reflect_keeps_playing(start):
    # The reflected board plays on like a board read from its FEN.
    for move in ["e2e4", "c7c5", "g1f3"]:
        start.push(move)
    start.reflect()
    fresh = Board(start.fen())
    assert fresh.fen() == "rnbqkb1r/pppp1ppp/5n2/4p3/2P5/8/PP1PPPPP/RNBQKBNR w KQkq -"
    for move in ["g1f3", "b8c6", "f3e5"]:
        start.push(move)
        fresh.push(move)
        assert start.fen() == fresh.fen()
    assert start.fen() == "r1bqkb1r/pppp1ppp/2n2n2/4N3/2P5/8/PP1PPPPP/RNBQKB1R b KQkq -"
