"""The twelve boolean planes of bitboard() and Board.bitboard_from_fen()."""

import random

import chess
import pytest
from failing_calls import ABSENT, START_FEN
from oracles import oracle_masks, plane_masks
from zelto_chess import Board


def assert_shape(planes):
    assert type(planes) is list and len(planes) == 12
    for plane in planes:
        assert type(plane) is list and len(plane) == 64
        assert all(cell is True or cell is False for cell in plane)


def test_start_position_planes(start):
    planes = start.bitboard()
    assert_shape(planes)
    assert planes[0] == [False] * 8 + [True] * 8 + [False] * 48
    assert planes[5] == [s == 4 for s in range(64)]
    assert planes[10] == [s == 59 for s in range(64)]
    assert planes[11] == [s == 60 for s in range(64)]
    assert plane_masks(planes) == [
        0xFF00,
        0x42,
        0x24,
        0x81,
        0x08,
        0x10,
        0xFF << 48,
        0x42 << 56,
        0x24 << 56,
        0x81 << 56,
        0x08 << 56,
        0x10 << 56,
    ]


def test_empty_placement_needs_no_other_field():
    planes = Board.bitboard_from_fen("8/8/8/8/8/8/8/8")
    assert_shape(planes)
    assert planes == [[False] * 64 for _ in range(12)]


def test_static_and_instance_call_agree(start):
    start.push("e2e4")
    start.reflect()
    expected = Board().bitboard()
    assert Board.bitboard_from_fen(START_FEN) == expected
    assert start.bitboard_from_fen(START_FEN) == expected
    assert start.bitboard_from_fen(fen=START_FEN) == expected
    assert start.fen() == "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq e6"  # untouched


@pytest.mark.parametrize(
    "text",
    [
        "8/8/8/8/8/8/8/8 W X",  # the constructor would raise ValueError
        "8/8/8/8/8/8/8/8 w",  # the constructor would fault on the missing field
        "  8/8/8/8/8/8/8/8\u2003",
    ],
)
def test_only_the_placement_is_read(text):
    assert Board.bitboard_from_fen(text) == [[False] * 64 for _ in range(12)]


def test_same_lenient_placement_as_the_constructor():
    for text in ["k7/8/8/8/8/8/7/K7", "N9999999n", "K//k", "44K"]:
        assert Board.bitboard_from_fen(text) == Board(text + " w - -").bitboard()


@pytest.mark.parametrize(
    "text, message",
    [
        ("8/8/8/8/8/8/8/7X w - -", "Invalid piece type"),
        ("", ABSENT),
        ("\n ", ABSENT),
        ("X W X", "Invalid piece type"),
    ],
)
def test_faults(fault, text, message):
    with fault(message):
        Board.bitboard_from_fen(text)


def test_planes_belong_to_the_caller(start):
    before = start.bitboard()
    again = start.bitboard()
    assert again == before and again is not before and again[0] is not before[0]
    before[0][12] = "mutated"
    before.append(None)
    assert start.bitboard() == again

    kept = start.bitboard()
    start.push("e2e4")
    assert kept == again  # later moves do not reach the lists already returned
    after = start.bitboard()
    assert after[0][28] is True and after[0][12] is False
    start.pop()
    assert start.bitboard() == again


def test_random_placements_against_python_chess():
    rng = random.Random(5)
    for _ in range(300):
        oracle = chess.Board(None)
        for square in rng.sample(range(64), rng.randrange(0, 33)):
            oracle.set_piece_at(square, chess.Piece(rng.randrange(1, 7), rng.random() < 0.5))
        placement = oracle.board_fen()
        planes = Board.bitboard_from_fen(placement)
        assert_shape(planes)
        assert plane_masks(planes) == oracle_masks(oracle)
        assert Board(placement + " b - -").bitboard() == planes


def test_sample_positions(sample_fens):
    for text in sample_fens:
        assert Board(text).bitboard() == Board.bitboard_from_fen(text)
        assert plane_masks(Board.bitboard_from_fen(text)) == oracle_masks(chess.Board(text))
