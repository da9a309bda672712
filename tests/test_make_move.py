"""Applying moves with push() and taking them back with pop()."""

import random

import chess
import pytest
from failing_calls import ABSENT, START_FEN
from oracles import oracle_fen, oracle_masks, plane_masks, random_games
from zelto_chess import Board

CASTLE = "r3k2r/8/8/8/8/8/8/R3K2R"

# (position, move, position after the move)
MOVES = {
    "quiet": (START_FEN, "g1f3", "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq -"),
    "single-push": (START_FEN, "e2e3", "rnbqkbnr/pppppppp/8/8/8/4P3/PPPP1PPP/RNBQKBNR b KQkq -"),
    "double-push": (START_FEN, "e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3"),
    "double-push-black": (
        "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3",
        "d7d5",
        "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6",
    ),
    "double-push-clears-old-file": (
        "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6",
        "a2a4",
        "rnbqkbnr/ppp1pppp/8/3p4/P3P3/8/1PPP1PPP/RNBQKBNR b KQkq a3",
    ),
    "quiet-clears-file": (
        "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6",
        "b1c3",
        "rnbqkbnr/ppp1pppp/8/3p4/4P3/2N5/PPPP1PPP/R1BQKBNR b KQkq -",
    ),
    "capture": ("4k3/8/8/3p4/4P3/8/8/4K3 w - -", "e4d5", "4k3/8/8/3P4/8/8/8/4K3 b - -"),
    "capture-by-black": ("4k3/8/8/3p4/4Q3/8/8/4K3 b - -", "d5e4", "4k3/8/8/8/4p3/8/8/4K3 w - -"),
    "en-passant": ("4k3/8/8/3pP3/8/8/8/4K3 w - d6", "e5d6", "4k3/8/3P4/8/8/8/8/4K3 b - -"),
    "en-passant-black": ("4k3/8/8/8/3Pp3/8/8/4K3 b - d3", "e4d3", "4k3/8/8/8/8/3p4/8/4K3 w - -"),
    # Any diagonal pawn move onto an empty square is taken as en passant, flag or not.
    "en-passant-without-flag": (
        "4k3/8/8/3pP3/8/8/8/4K3 w - -",
        "e5d6",
        "4k3/8/3P4/8/8/8/8/4K3 b - -",
    ),
    "castle-white-king-side": (CASTLE + " w KQkq -", "e1g1", "r3k2r/8/8/8/8/8/8/R4RK1 b kq -"),
    "castle-white-queen-side": (CASTLE + " w KQkq -", "e1c1", "r3k2r/8/8/8/8/8/8/2KR3R b kq -"),
    "castle-black-king-side": (CASTLE + " b KQkq -", "e8g8", "r4rk1/8/8/8/8/8/8/R3K2R w KQ -"),
    "castle-black-queen-side": (CASTLE + " b KQkq -", "e8c8", "2kr3r/8/8/8/8/8/8/R3K2R w KQ -"),
    # Castling is read from the king's two squares alone: rights are not consulted.
    "castle-without-rights": (CASTLE + " w - -", "e1g1", "r3k2r/8/8/8/8/8/8/R4RK1 b - -"),
    "castle-without-rook": ("4k3/8/8/8/8/8/8/4K3 w K -", "e1g1", "4k3/8/8/8/8/8/8/6K1 b - -"),
    # The rank is not examined: the rook of the side to move's home rank goes along.
    "castle-shape-off-home-rank": (
        "4k3/8/8/8/4K3/8/8/7R w - -",
        "e4g4",
        "4k3/8/8/8/6K1/8/8/5R2 b - -",
    ),
    "king-move-loses-both": (CASTLE + " w KQkq -", "e1f1", "r3k2r/8/8/8/8/8/8/R4K1R b kq -"),
    "h1-rook-move": (CASTLE + " w KQkq -", "h1h2", "r3k2r/8/8/8/8/8/7R/R3K3 b Qkq -"),
    "a1-rook-move": (CASTLE + " w KQkq -", "a1a2", "r3k2r/8/8/8/8/8/R7/4K2R b Kkq -"),
    "black-king-move-loses-both": (CASTLE + " b KQkq -", "e8d8", "r2k3r/8/8/8/8/8/8/R3K2R w KQ -"),
    "h8-rook-move": (CASTLE + " b KQkq -", "h8h7", "r3k3/7r/8/8/8/8/8/R3K2R w KQq -"),
    "a8-rook-move": (CASTLE + " b KQkq -", "a8a7", "4k2r/r7/8/8/8/8/8/R3K2R w KQk -"),
    "rook-takes-rook": (CASTLE + " w KQkq -", "h1h8", "r3k2R/8/8/8/8/8/8/R3K3 b Qq -"),
    "rook-takes-rook-black": (CASTLE + " b KQkq -", "a8a1", "4k2r/8/8/8/8/8/8/r3K2R w Kk -"),
    "bishop-takes-corner-rook": (
        "r3k2r/8/8/8/8/8/1B6/R3K2R w KQkq -",
        "b2h8",
        "r3k2B/8/8/8/8/8/8/R3K2R b KQq -",
    ),
    # Rights are lost by moving only when the mover's side is to move.
    "white-king-moved-on-black-turn": (
        CASTLE + " b KQkq -",
        "e1f1",
        "r3k2r/8/8/8/8/8/8/R4K1R w KQkq -",
    ),
    "promote-queen": ("7k/P7/8/8/8/8/8/7K w - -", "a7a8q", "Q6k/8/8/8/8/8/8/7K b - -"),
    "promote-uppercase": ("7k/P7/8/8/8/8/8/7K w - -", "a7a8Q", "Q6k/8/8/8/8/8/8/7K b - -"),
    "promote-rook": ("7k/P7/8/8/8/8/8/7K w - -", "a7a8r", "R6k/8/8/8/8/8/8/7K b - -"),
    "promote-bishop": ("7k/P7/8/8/8/8/8/7K w - -", "a7a8B", "B6k/8/8/8/8/8/8/7K b - -"),
    "promote-knight": ("7k/P7/8/8/8/8/8/7K w - -", "a7a8n", "N6k/8/8/8/8/8/8/7K b - -"),
    "promote-black": ("4k3/8/8/8/8/8/p7/4K3 b - -", "a2a1q", "4k3/8/8/8/8/8/8/q3K3 w - -"),
    "promote-black-knight": ("4k3/8/8/8/8/8/p7/4K3 b - -", "a2a1N", "4k3/8/8/8/8/8/8/n3K3 w - -"),
    "capture-promotion": ("1r2k3/P7/8/8/8/8/8/4K3 w - -", "a7b8q", "1Q2k3/8/8/8/8/8/8/4K3 b - -"),
    "capture-promotion-corner-rook": (
        "r3k2r/1P6/8/8/8/8/8/4K3 w kq -",
        "b7a8n",
        "N3k2r/8/8/8/8/8/8/4K3 b k -",
    ),
    "capture-promotion-black": (
        "4k3/8/8/8/8/8/6p1/4K2R b K -",
        "g2h1r",
        "4k3/8/8/8/8/8/8/4K2r w - -",
    ),
    # Literal behaviours: push applies what the text names.
    "pawn-three-squares": (
        START_FEN,
        "e2e5",
        "rnbqkbnr/pppppppp/8/4P3/8/8/PPPP1PPP/RNBQKBNR b KQkq -",
    ),
    "promotion-letter-ignored": (
        START_FEN,
        "g1f3n",
        "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq -",
    ),
    "promotion-letter-on-double-push": (
        START_FEN,
        "e2e4q",
        "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3",
    ),
    "backwards-to-first-rank": (
        "4k3/8/8/8/8/8/P7/4K3 w - -",
        "a2a1q",
        "4k3/8/8/8/8/8/8/Q3K3 b - -",
    ),
    "king-captured": ("4k3/4Q3/8/8/8/8/8/4K3 w - -", "e7e8", "4Q3/8/8/8/8/8/8/4K3 b - -"),
    "wrong-colour-moves": (
        START_FEN,
        "e7e5",
        "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR b KQkq -",
    ),
    "white-double-push-on-black-turn": (
        "4k3/8/8/8/8/8/4P3/4K3 b - -",
        "e2e4",
        "4k3/8/8/8/4P3/8/8/4K3 w - -",
    ),
}


@pytest.mark.parametrize("before, move, after", MOVES.values(), ids=MOVES.keys())
def test_push_then_pop(fault, before, move, after):
    board = Board(before)
    planes = board.bitboard()
    assert board.push(move) is None
    assert board.fen() == after
    assert board.bitboard() == Board(after).bitboard()
    assert board.pop() is None
    assert board.fen() == Board(before).fen()
    assert board.bitboard() == planes
    with fault(ABSENT):
        board.pop()


def test_hidden_en_passant_bit_does_not_leak(start):
    # "e7e5" on white's turn stores an en-passant file for the side that is no longer to move.
    # fen() does not show it; it must not surface after a reflection or the next move either.
    start.push("e7e5")
    start.reflect()
    assert start.fen() == "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -"
    start.push("a2a3")
    assert start.fen() == "rnbqkbnr/pppppppp/8/8/4P3/P7/1PPP1PPP/RNBQKBNR b KQkq -"


def test_moving_onto_own_piece_is_taken_back_exactly(start):
    for move in ["e1e2", "d1e1", "b2c3", "a1a2", "e1g1"]:
        planes = start.bitboard()
        start.push(move)
        start.pop()
        assert start.bitboard() == planes
        assert start.fen() == START_FEN


def test_two_pieces_on_one_square_show_in_planes(start):
    start.push("d1e2")  # queen onto its own pawn: no capture
    masks = plane_masks(start.bitboard())
    assert masks[0] >> 12 & 1 and masks[4] >> 12 & 1
    assert start.fen() == "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR b KQkq -"


@pytest.mark.parametrize(
    "before, move",
    [
        ("7k/P7/8/8/8/8/8/7K w - -", "a7a8"),
        ("4k3/8/8/8/8/8/p7/4K3 b - -", "a2a1"),
        ("1r2k3/P7/8/8/8/8/8/4K3 w - -", "a7b8"),
        ("4k3/8/8/8/8/8/P7/4K3 w - -", "a2a1"),
    ],
)
def test_pawn_to_last_rank_needs_a_letter(before, move):
    board = Board(before)
    planes = board.bitboard()
    with pytest.raises(ValueError) as info:
        board.push(move)
    assert info.value.args == ("Invalid chess move: Missing promotion piece",)
    assert board.fen() == before
    assert board.bitboard() == planes


@pytest.mark.parametrize("move", ["e3e4", "a3a4", "h6h5"])
def test_push_from_empty_square_changes_nothing(start, fault, move):
    start.push("e2e4")
    with fault(ABSENT):
        start.push(move)
    assert start.fen() == "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3"
    start.pop()  # the history still holds exactly the one move
    assert start.fen() == START_FEN


def test_en_passant_sequence(start, fault):
    fens = [start.fen()]
    for move in ["e2e4", "a7a6", "e4e5", "d7d5", "e5d6"]:
        start.push(move)
        fens.append(start.fen())
    assert fens[4] == "rnbqkbnr/1pp1pppp/p7/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6"
    assert fens[5] == "rnbqkbnr/1pp1pppp/p2P4/8/8/8/PPPP1PPP/RNBQKBNR b KQkq -"
    for expected in reversed(fens[:-1]):
        start.pop()
        assert start.fen() == expected
    with fault(ABSENT):
        start.pop()
    assert start.fen() == START_FEN


def test_pop_failure_leaves_board(fault):
    board = Board("4k3/8/8/8/8/8/8/4K3 b - e6")
    with fault(ABSENT):
        board.pop()
    assert board.fen() == "4k3/8/8/8/8/8/8/4K3 b - e3"


def test_random_games_against_python_chess():
    for moves in random_games(seed=7, games=30, plies=200):
        oracle, board = chess.Board(), Board()
        fens = [board.fen()]
        for move in moves:
            board.push(move)
            oracle.push_uci(move)
            fens.append(board.fen())
            assert fens[-1] == oracle_fen(oracle), move
            assert plane_masks(board.bitboard()) == oracle_masks(oracle)
        for expected in reversed(fens[:-1]):
            board.pop()
            assert board.fen() == expected
        assert board.fen() == START_FEN


def test_arbitrary_moves_are_taken_back_exactly():
    # Any move from an occupied square, legal or not, with any promotion letter.
    rng = random.Random(11)
    names = [f + r for r in "12345678" for f in "abcdefgh"]
    for text in ["r3k2r/pP4Pp/8/2pPpP2/2PpPp2/8/Pp4pP/R3K2R w KQkq c6", START_FEN]:
        board = Board(text)
        history = []
        for _ in range(400):
            occupied = [s for s in range(64) if any(plane[s] for plane in board.bitboard())]
            move = (
                names[rng.choice(occupied)]
                + names[rng.randrange(64)]
                + rng.choice(["", "q", "n", "R", "b"])
            )
            before = (board.fen(), board.bitboard())
            try:
                board.push(move)
            except ValueError as error:  # a pawn reaching the last rank without a letter
                assert str(error) == "Invalid chess move: Missing promotion piece"
                assert (board.fen(), board.bitboard()) == before
                continue
            history.append(before)
            if rng.random() < 0.4:
                board.pop()
                assert (board.fen(), board.bitboard()) == history.pop()
        while history:
            board.pop()
            assert (board.fen(), board.bitboard()) == history.pop()
        assert board.fen() == Board(text).fen()
