"""turn() and copy()."""

import pytest
from failing_calls import ABSENT, START_FEN
from zelto_chess import Board


def test_turn_follows_the_side_to_move(start):
    assert start.turn() == "white"
    start.push("e2e4")
    assert start.turn() == "black"
    start.push("e7e5")
    assert start.turn() == "white"
    start.pop()
    assert start.turn() == "black"
    assert type(start.turn()) is str
    assert Board("8/8/8/8/8/8/8/8 b KQkq e6").turn() == "black"


def test_copy_is_a_new_board(start):
    duplicate = start.copy()
    assert type(duplicate) is Board
    assert duplicate is not start
    assert duplicate.fen() == START_FEN


def test_copy_carries_the_history(fault):
    source = Board()
    moves = [
        "e2e4",
        "d7d5",
        "e4d5",
        "g8f6",
        "f1b5",
        "c7c6",
        "d5c6",
        "d8d2",
        "b1d2",
        "e8d8",
        "c6b7",
        "f6e4",
        "b7a8q",
    ]
    fens = [source.fen()]
    for move in moves:
        source.push(move)
        fens.append(source.fen())
    duplicate = source.copy()
    assert duplicate.fen() == fens[-1] and duplicate.bitboard() == source.bitboard()

    for expected in reversed(fens[:-1]):
        duplicate.pop()
        assert duplicate.fen() == expected
    with fault(ABSENT):
        duplicate.pop()
    assert source.fen() == fens[-1]  # the source keeps its position and its own history

    for expected in reversed(fens[:-1]):
        source.pop()
        assert source.fen() == expected
    with fault(ABSENT):
        source.pop()


def test_copies_do_not_share_state(start):
    start.push("e2e4")
    duplicate = start.copy()
    duplicate.push("c7c5")
    start.push("e7e5")
    assert duplicate.fen() == "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq c6"
    assert start.fen() == "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6"
    duplicate.reflect()
    assert start.fen() == "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6"
    start.pop()
    start.pop()
    assert start.fen() == START_FEN
    assert duplicate.fen() == "rnbqkbnr/pppp1ppp/8/4p3/2P5/8/PP1PPPPP/RNBQKBNR b KQkq c3"


def test_copy_of_a_fresh_or_reflected_board_has_no_history(start, fault):
    with fault(ABSENT):
        start.copy().pop()
    start.push("e2e4")
    start.reflect()
    duplicate = start.copy()
    with fault(ABSENT):
        duplicate.pop()
    assert duplicate.fen() == start.fen()


@pytest.mark.parametrize("text", ["N9999999n w - -", "4k3/8/8/8/8/8/8/4K3 b Kq a"])
def test_copy_keeps_what_fen_cannot_show(text):
    # Two pieces on one square (only the planes show both) and the flags.
    board = Board(text)
    duplicate = board.copy()
    assert duplicate.bitboard() == board.bitboard()
    assert duplicate.fen() == board.fen()
    board.reflect()
    duplicate.reflect()
    assert duplicate.bitboard() == board.bitboard()
    assert duplicate.fen() == board.fen()
