"""The rules of zelto_rl.Game against python-chess, at every ply of random games played to their
end: legal moves, check, insufficient material, the counters, the draws one can claim and the
outcome, with and without claims. Every kind of termination is reached."""

import collections
import random

import chess
import pytest
from zelto_chess import MoveGenerator
from zelto_rl import Game

GENERATOR = MoveGenerator()

# Kings that can only shuffle between two squares each (the pawns are locked and guard the
# other squares): repetitions come quickly, and with the clock set high the move-count rules.
SHUFFLE = "7k/5p1p/5P1P/8/8/5p1p/5P1P/7K w - - {} 1"
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"

STARTS = [
    # (FEN or None for the start position, seeds, share of quiet moves preferred)
    (None, range(12), 0.0),
    (None, range(12, 20), 0.9),
    ("k7/8/3Q4/8/8/8/8/6K1 w - - 0 1", range(20, 30), 0.0),
    ("4k3/8/8/3r4/8/8/8/R3K2R w KQ - 0 1", range(30, 34), 0.5),
    (SHUFFLE.format(0), range(34, 36), 0.0),
    (SHUFFLE.format(96), range(36, 38), 0.0),
    (SHUFFLE.format(140), range(38, 40), 0.0),
]


def outcome_of(board: chess.Board, claim_draw: bool):
    outcome = board.outcome(claim_draw=claim_draw)
    if outcome is None:
        return None
    winner = None if outcome.winner is None else ("white" if outcome.winner else "black")
    return outcome.termination.name.lower(), winner


def compare(game: Game, board: chess.Board, where):
    moves = game.legal_moves()
    assert sorted(moves) == sorted(m.uci() for m in board.legal_moves), where
    assert moves == GENERATOR(game.board()), where
    assert game.is_check() == board.is_check(), where
    assert game.is_insufficient_material() == board.is_insufficient_material(), where
    assert (game.halfmove_clock, game.fullmove_number) == (
        board.halfmove_clock,
        board.fullmove_number,
    ), where
    assert game.fen() == board.fen(en_passant="fen"), where
    assert game.can_claim_draw() == board.can_claim_draw(), where
    claimed = outcome_of(board, True)
    assert game.outcome(claim_draw=True) == claimed, where
    final = outcome_of(board, False)
    assert game.outcome() == final, where
    return final, claimed


def play(fen, seed, quiet_share, max_plies=400):
    rng = random.Random(seed)
    board = chess.Board(fen) if fen else chess.Board()
    game = Game(fen) if fen else Game()
    claims = set()
    for ply in range(max_plies + 1):
        final, claimed = compare(game, board, (fen, seed, ply, board.fen()))
        if claimed:
            claims.add(claimed[0])
        if final:
            return final[0], claims
        moves = list(board.legal_moves)
        if rng.random() < quiet_share:
            quiet = [m for m in moves if not board.is_zeroing(m)]
            moves = quiet or moves
        move = rng.choice(moves)
        board.push(move)
        game.push(move.uci())
    return None, claims


def test_every_termination_is_reached_and_agrees():
    finals, claims = collections.Counter(), set()
    for fen, seeds, quiet_share in STARTS:
        for seed in seeds:
            final, claimed = play(fen, seed, quiet_share)
            finals[final] += 1
            claims |= claimed
    kinds = {
        "checkmate",
        "stalemate",
        "insufficient_material",
        "seventyfive_moves",
        "fivefold_repetition",
    }
    assert kinds <= set(finals), finals
    assert {"fifty_moves", "threefold_repetition"} <= claims, claims


@pytest.mark.parametrize("seed", range(4))
def test_games_taken_back_agree_again(seed):
    """pop() restores the counters, the repetition history and the cached move lists."""
    rng = random.Random(seed)
    board = chess.Board(KIWIPETE if seed % 2 else chess.STARTING_FEN)
    game = Game(board.fen())
    for _ in range(60):
        if board.is_game_over(claim_draw=True):
            break
        move = rng.choice(list(board.legal_moves))
        board.push(move)
        game.push(move.uci())
    while board.move_stack:
        compare(game, board, ("back", seed, len(board.move_stack)))
        assert game.pop() == board.pop().uci()
    compare(game, board, ("root", seed))


# Positions that python-chess's status() reports as unreachable but whose rules are still
# plain: Game takes them, and plays them as python-chess does.
UNREACHABLE = [
    # Two light-squared bishops beside eight pawns (found by fuzzing, with an en-passant
    # square that no capture uses).
    "bk6/2p1nr1b/2P1p1p1/p2pPpP1/p6p/1P5P/P2PP1R1/RQ2KBN1 w - a6 0 1",
    "4k3/pppppppp/p7/8/8/8/PPPPPPPP/4K3 b - - 0 1",  # nine black pawns
    "4k3/8/3N1N2/8/8/8/8/4K3 b - - 0 1",  # two knights giving check
    "4k3/8/3N1N2/8/8/8/8/4R1K1 b - - 0 1",  # three checkers
]


@pytest.mark.parametrize("fen", UNREACHABLE)
def test_unreachable_positions_play_as_python_chess_plays_them(fen):
    assert chess.Board(fen).status() != chess.STATUS_VALID
    for seed in range(3):
        play(fen, seed, 0.5, max_plies=120)


# Knights and kings walking with few captures: the threefold claim meets positions that two
# knights of a side, or a capture, keep from coming back in one move, and the fifty-move claim
# a capture at a clock of 99.
KNIGHTS = "1n2k1n1/8/8/8/8/8/8/1N2K1N1 w - - {} 1"


@pytest.mark.parametrize("clock, quiet_share", [(0, 1.0), (90, 0.8)])
@pytest.mark.parametrize("seed", range(3))
def test_knight_walks_agree(clock, quiet_share, seed):
    play(KNIGHTS.format(clock), 100 + seed, quiet_share, max_plies=150)
