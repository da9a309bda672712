"""The 4672-action encoding of zelto_rl.Game against PettingZoo's chess_utils, on every position
of random games: the legal actions, the mask, and the move of every action both ways."""

import random

import chess
import numpy as np
import pytest
from zelto_rl import Game

chess_utils = pytest.importorskip(
    "pettingzoo.classic.chess.chess_utils", reason="needs PettingZoo (pip install pettingzoo)"
)

# Positions whose moves hold every kind of plane: promotions and underpromotions of both
# sides with captures, castling both ways, en passant, knights on the edges.
STARTS = [
    chess.STARTING_FEN,
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "n1n4k/1P6/8/8/8/8/6p1/K4N1N w - - 0 1",
    "n1n4k/1P6/8/8/8/8/6p1/K4N1N b - - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
]


def positions(seed, plies=120):
    rng = random.Random(seed)
    board = chess.Board(STARTS[seed % len(STARTS)])
    for _ in range(plies):
        if board.is_game_over():
            return
        yield board
        board.push(rng.choice(list(board.legal_moves)))


@pytest.mark.parametrize("seed", range(10))
def test_actions_agree_with_pettingzoo(seed):
    for board in positions(seed):
        game = Game(board.fen())
        player = 0 if board.turn == chess.WHITE else 1
        theirs = sorted(chess_utils.legal_moves(board))
        actions = game.legal_actions()
        assert actions.dtype == np.int64 and actions.tolist() == theirs, board.fen()
        mask = game.legal_mask()
        assert mask.dtype == np.int8 and mask.shape == (4672,)
        assert np.flatnonzero(mask).tolist() == theirs
        for action in theirs:
            move = chess_utils.action_to_move(board, action, player)
            assert game.move_of(action) == move.uci(), (board.fen(), action)
        for move in board.legal_moves:
            action = game.action_of(move.uci())
            assert chess_utils.action_to_move(board, action, player) == move, board.fen()


def test_push_action_plays_the_move_of_the_action():
    game = Game(STARTS[2])
    twin = game.copy()
    for action in game.legal_actions():
        game.push_action(int(action))
        twin.push(twin.move_of(action))
        assert game.fen() == twin.fen()
        game.pop()
        twin.pop()


def test_mask_into_out():
    game = Game()
    out = np.full(4672, 9, dtype=np.uint8)
    assert game.legal_mask(out) is out
    assert np.flatnonzero(out).tolist() == game.legal_actions().tolist() and out.max() == 1
    flags = np.zeros(4672, dtype=bool)
    assert game.legal_mask(out=flags).sum() == 20


class Index:
    """An integer by __index__, which raises `value` or returns it."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (
            lambda g: g.move_of(4672),
            ValueError,
            "Game.move_of() argument 'action': an action is 0 to 4671, not 4672",
        ),
        (
            lambda g: g.move_of(-1),
            ValueError,
            "Game.move_of() argument 'action': an action is 0 to 4671, not -1",
        ),
        (
            lambda g: g.push_action(2**80),
            ValueError,
            f"Game.push_action() argument 'action': an action is 0 to 4671, not {2**80}",
        ),
        (
            lambda g: g.move_of(0),
            ValueError,
            "Illegal action: 0 names no legal move in "
            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        ),
        # On the board, but the rook on a1 cannot pass its pawn.
        (
            lambda g: g.push_action(12),
            ValueError,
            "Illegal action: 12 names no legal move in "
            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        ),
        (lambda g: g.move_of(Index(ZeroDivisionError("no index"))), ZeroDivisionError, "no index"),
        (lambda g: g.move_of(Index(3.5)), TypeError, "__index__ returned non-int (type float)"),
        (
            lambda g: g.push_action(1.0),
            TypeError,
            "Game.push_action() argument 'action' must be an integer, not 'float'",
        ),
        (
            lambda g: g.move_of(True),
            TypeError,
            "Game.move_of() argument 'action' must be an integer, not 'bool'",
        ),
        (
            lambda g: g.action_of("e2e5"),
            ValueError,
            "Illegal move: e2e5 is not legal in "
            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        ),
        (
            lambda g: g.legal_mask(np.zeros(4672, np.int16)),
            TypeError,
            "Game.legal_mask() argument 'out': dtype must be int8, uint8 or bool, not numpy.int16",
        ),
        (
            lambda g: g.legal_mask(np.zeros((1, 4672), np.int8)),
            ValueError,
            "Game.legal_mask() argument 'out': shape must be (4672,), not (1, 4672)",
        ),
    ],
)
def test_bad_actions_change_nothing(call, kind, message):
    game = Game()
    with pytest.raises(kind) as info:
        call(game)
    assert str(info.value) == message
    assert game.moves() == []


def test_numpy_integers_are_actions():
    game = Game()
    assert game.move_of(Index(game.action_of("e2e4"))) == "e2e4"
    action = game.legal_actions()[0]
    assert isinstance(action, np.int64)
    assert game.move_of(action) == game.move_of(int(action)) == "a2a3"
