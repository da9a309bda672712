"""The legal move list against python-chess over positions from seeded random games.

The games are steered towards captures, promotions, en passant, castling and checks, and
some start from positions rich in those, so that the sample holds pins, mates and stalemates
too. Each game is played on one of our boards alongside the python-chess board, so that the
generator also runs on boards with a long history."""

import collections
import random

import chess
import pytest
from oracles import oracle_fen
from zelto_chess import Board, MoveGenerator

STARTS = {
    "start": chess.STARTING_FEN,
    "kiwipete": "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "position-3": "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "position-4": "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "position-5": "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "position-6": "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    # Pawns facing each other on the fourth and fifth ranks: en passant after every push.
    "pawn-walls": "4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1",
    "pawn-rams": "r3k2r/p1p1p1p1/8/1P1P1P1P/1p1p1p1p/8/P1P1P1P1/R3K2R w KQkq - 0 1",
    # Black's double step lets white take en passant only into a check along the rank.
    "ep-rank-pin": "8/2p5/8/KP5r/8/8/8/7k b - - 0 1",
    # Pawns one step from promotion, with pieces to capture on the last rank.
    "promotions": "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
    "promotion-race": "1r2k1n1/2P1P1P1/8/8/8/8/1p1p1p2/R1B1K3 w - - 0 1",
    "pins": "r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1",
    "pinned-pawns": "3k4/3p4/8/K1P4r/8/8/8/8 b - - 0 1",
    # Few pieces against a bare king: random play ends in mate or stalemate.
    "queen-and-rook": "7k/8/8/8/8/8/8/KQR5 w - - 0 1",
    "two-queens": "8/8/3k4/8/8/8/8/QQ5K w - - 0 1",
    "queen": "8/8/8/4k3/8/8/8/4K2Q w - - 0 1",
    # The caged king has no move: most quiet moves of white leave it stalemated.
    "stalemate-cage": "k7/2Q5/8/1K6/8/8/8/8 w - - 0 1",
    "stalemate-corner": "7k/5Q2/8/6K1/8/8/8/8 w - - 0 1",
}

GAMES_PER_START = 6
MAX_PLIES = 120


def choose(rng, board, legal):
    """A random move, often a capture, a special move, a double step or a check (a mating
    one when there is one) when the position has such a move."""
    roll = rng.random()
    if roll < 0.30:
        pool = [m for m in legal if board.is_capture(m)]
    elif roll < 0.42:
        pool = [m for m in legal if m.promotion or board.is_castling(m) or board.is_en_passant(m)]
    elif roll < 0.54:
        pawns = board.pawns
        pool = [
            m
            for m in legal
            if pawns >> m.from_square & 1 and abs(m.to_square - m.from_square) == 16
        ]
    elif roll < 0.70:
        pool = [m for m in legal if board.gives_check(m)]
        mates = [m for m in pool if is_mate_after(board, m)]
        pool = mates or pool
    else:
        pool = legal
    return rng.choice(pool or legal)


def is_mate_after(board, move):
    board.push(move)
    mate = board.is_checkmate()
    board.pop()
    return mate


def features(board, legal):
    found = set()
    if board.has_legal_en_passant():
        found.add("en passant")
    if board.has_pseudo_legal_en_passant() and not board.has_legal_en_passant():
        found.add("illegal en passant")
    if any(board.is_castling(m) for m in legal):
        found.add("castling")
    if any(m.promotion for m in legal):
        found.add("promotion")
    if board.is_check():
        found.add("check")
    if any(board.is_pinned(board.turn, s) for s in chess.SquareSet(board.occupied_co[board.turn])):
        found.add("pin")
    if board.is_checkmate():
        found.add("mate")
    if board.is_stalemate():
        found.add("stalemate")
    return found


def play_games(name, fen):
    """Seeded games from one start: each a list of (4-field FEN, legal UCI set, move played)."""
    rng = random.Random(f"{name}-1")
    games = []
    for _ in range(GAMES_PER_START):
        board = chess.Board(fen)
        game = []
        for _ in range(MAX_PLIES):
            # Sorted, so that the games depend on the rules alone, not on the oracle's order.
            legal = sorted(board.legal_moves, key=chess.Move.uci)
            played = choose(rng, board, legal) if legal else None
            found = features(board, legal)
            game.append((oracle_fen(board), {m.uci() for m in legal}, found, played))
            if played is None:
                break
            board.push(played)
        games.append((board.root().fen(), game))
    return games


@pytest.fixture(scope="module")
def games():
    return {name: play_games(name, fen) for name, fen in STARTS.items()}


@pytest.fixture(scope="module")
def generator():
    return MoveGenerator()


def four_fields(fen):
    return " ".join(fen.split()[:4])


@pytest.mark.parametrize("name", STARTS)
def test_same_moves_as_python_chess(generator, games, name):
    for root, game in games[name]:
        board = Board(four_fields(root))
        for fen, expected, _, played in game:
            assert board.fen() == fen
            moves = generator(board)
            assert board.fen() == fen
            assert len(moves) == len(set(moves)), fen
            assert set(moves) == expected, fen
            if played is not None:
                board.push(played.uci())


def test_fresh_boards_agree(generator, games):
    """A board built from the FEN alone, with no history, gives the same list as the game's."""
    for game_list in games.values():
        for root, game in game_list[:2]:
            board = Board(four_fields(root))
            for fen, _, _, played in game:
                assert generator(Board(fen)) == generator(board)
                if played is not None:
                    board.push(played.uci())


def test_sample_covers_the_features(games):
    positions = [p for game_list in games.values() for _, game in game_list for p in game]
    seen = collections.Counter(feature for _, _, found, _ in positions for feature in found)
    assert len(positions) >= 2000
    minimum = {
        "en passant": 30,
        "illegal en passant": 3,
        "castling": 100,
        "promotion": 100,
        "check": 300,
        "pin": 100,
        "mate": 10,
        "stalemate": 5,
    }
    assert {f: seen[f] for f in minimum if seen[f] < minimum[f]} == {}
