"""The access guards, provoked: a call into an object while another call holds it.

No call runs Python code while it holds an object, except through a garbage collection: on
CPython 3.11 an allocation inside a call can start one, and a finalizer of cyclic garbage then
runs Python code, here calling the board that the outer call holds. Any number of shared
holders may meet, an exclusive one meets none; the outer call must finish as if alone.
From 3.12 on a collection waits for the next bytecode boundary, and no conflict can arise.
"""

import gc
import sys

import pytest
from zelto_chess import Board, MoveGenerator

pytestmark = pytest.mark.skipif(
    sys.version_info >= (3, 12), reason="from 3.12 on a collection never runs inside a call"
)

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"
MUTABLY = "Already mutably borrowed"
BORROWED = "Already borrowed"

GENERATOR = MoveGenerator()

# What the finalizer does with the held board, and what it meets while the board is held
# exclusively (the generator lists its moves) or shared (bitboard() makes its planes).
INNER_CALLS = {
    "fen": (lambda b: b.fen(), MUTABLY, None),
    "turn": (lambda b: b.turn(), MUTABLY, None),
    "bitboard": (lambda b: b.bitboard(), MUTABLY, None),
    "copy": (lambda b: b.copy(), MUTABLY, None),
    "push": (lambda b: b.push("a2a3"), BORROWED, BORROWED),
    "pop": (lambda b: b.pop(), BORROWED, BORROWED),
    "reflect": (lambda b: b.reflect(), BORROWED, BORROWED),
    "generator": (lambda b: GENERATOR(b), BORROWED, BORROWED),
}
OUTER_CALLS = {"exclusive": lambda b: GENERATOR(b), "shared": lambda b: b.bitboard()}


class Trap:
    """Cyclic garbage whose finalizer makes one call into `board` and keeps the outcome, and
    whether the outer call was running then."""

    def __init__(self, board, call, seen, state):
        self.board, self.call, self.seen, self.state = board, call, seen, state
        self.cycle = self

    def __del__(self):
        try:
            self.call(self.board)
            outcome = None
        except RuntimeError as error:
            outcome = str(error)
        self.seen.append((self.state["inside"], outcome))


def run_with_trap(board, inner, outer):
    """Runs outer(board) with a collection due at its first allocation, whose finalizer runs
    inner(board); returns the outer call's result and what the finalizer met."""
    seen = []
    state = {"inside": False}
    threshold = gc.get_threshold()
    gc.collect()
    gc.disable()
    try:
        Trap(board, inner, seen, state)  # unreachable at once, left for the collector
        gc.set_threshold(1)
        gc.enable()
        state["inside"] = True
        result = outer(board)
        state["inside"] = False
    finally:
        gc.enable()
        gc.set_threshold(*threshold)
    return result, seen


@pytest.mark.parametrize("held", OUTER_CALLS)
@pytest.mark.parametrize("name", INNER_CALLS)
def test_call_during_a_call_meets_the_guard(name, held):
    inner, while_exclusive, while_shared = INNER_CALLS[name]
    board = Board(KIWIPETE)
    board.push("e1g1")
    alone = Board(KIWIPETE)
    alone.push("e1g1")
    result, seen = run_with_trap(board, inner, OUTER_CALLS[held])
    # The finalizer ran inside the outer call, and met the guard or got through.
    assert seen == [(True, while_exclusive if held == "exclusive" else while_shared)]
    # The outer call's result is the same as without the finalizer, and a refused call left
    # the board alone (one that got through, as shared access may, changed nothing either).
    assert result == OUTER_CALLS[held](alone)
    assert board.fen() == alone.fen()
    board.pop()
    alone.pop()
    assert board.fen() == alone.fen()


def test_guards_are_released_after_a_conflict():
    board = Board()
    _, seen = run_with_trap(board, lambda b: b.push("e2e4"), lambda b: GENERATOR(b))
    assert seen == [(True, BORROWED)]
    board.push("e2e4")
    assert board.fen() == "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3"
    assert len(GENERATOR(board)) == 20


# zelto_rl's VectorEnv, held by a step (exclusive) or by observation_of() (shared); of the
# compact kind, both make a dict while they hold it, which starts the collection.
def vector_env():
    import numpy as np
    from zelto_rl import VectorEnv

    env = VectorEnv(2, seed=3, observation="bitboards")
    env.reset()
    env.step(np.full(2, 2421))
    return env


ENV_INNER_CALLS = {
    "reset": (lambda e: e.reset(), BORROWED, BORROWED),
    "step": (lambda e: e.step(e.sample_actions(copy=True)), BORROWED, BORROWED),
    "sample_actions": (lambda e: e.sample_actions(), BORROWED, BORROWED),
    "observation_of": (lambda e: e.observation_of(0, 1), MUTABLY, None),
    "fen": (lambda e: e.fen(1), MUTABLY, None),
}


def env_actions():
    import numpy as np

    return np.array([2421, 2421])  # e7e5 in both games (from black's side), as an array


ENV_OUTER_CALLS = {
    "exclusive": lambda e, actions=env_actions(): e.step(actions, copy=True),
    "shared": lambda e: e.observation_of(1, 0),
}


def same_env_result(a, b):
    import numpy as np

    if isinstance(a, tuple):
        return len(a) == len(b) and all(same_env_result(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same_env_result(a[k], b[k]) for k in a)
    return np.array_equal(a, b)


@pytest.mark.parametrize("held", ENV_OUTER_CALLS)
@pytest.mark.parametrize("name", ENV_INNER_CALLS)
def test_vector_env_call_during_a_call_meets_the_guard(name, held):
    inner, while_exclusive, while_shared = ENV_INNER_CALLS[name]
    env, alone = vector_env(), vector_env()
    result, seen = run_with_trap(env, inner, ENV_OUTER_CALLS[held])
    assert seen == [(True, while_exclusive if held == "exclusive" else while_shared)]
    assert same_env_result(result, ENV_OUTER_CALLS[held](alone))
    assert [env.fen(i) for i in range(2)] == [alone.fen(i) for i in range(2)]
    # The guard was let go: the environment steps on as the other does.
    import numpy as np

    actions = alone.sample_actions(copy=True)
    assert np.array_equal(env.sample_actions(), actions)
    assert same_env_result(env.step(actions), alone.step(actions))


# ---- zelto_rl: Game's calls, and planes() on a held Board

from zelto_rl import Game, planes, planes_batch  # noqa: E402


def rl_game():
    game = Game(KIWIPETE)
    game.push("e1g1")
    return game


TAKE_E2 = rl_game().action_of("a6e2")


# What the finalizer does with the held game, and what it meets while the game is held
# exclusively (legal_moves() makes its list) or shared (moves() makes its list). None: the
# call gets through.
GAME_INNER_CALLS = {
    "moves": (lambda g: g.moves(), MUTABLY, None),
    "turn": (lambda g: g.turn(), MUTABLY, None),
    "fen": (lambda g: g.fen(), MUTABLY, None),
    "repr": (repr, MUTABLY, None),
    "board": (lambda g: g.board(), MUTABLY, None),
    "copy": (lambda g: g.copy(), MUTABLY, None),
    "reduce": (lambda g: g.__reduce__(), MUTABLY, None),
    "planes": (lambda g: g.planes(), MUTABLY, None),
    "halfmove_clock": (lambda g: g.halfmove_clock, MUTABLY, None),
    "fullmove_number": (lambda g: g.fullmove_number, MUTABLY, None),
    "push": (lambda g: g.push("a6e2"), BORROWED, BORROWED),
    "push_action": (lambda g: g.push_action(TAKE_E2), BORROWED, BORROWED),
    "push_san": (lambda g: g.push_san("Bxe2"), BORROWED, BORROWED),
    "pop": (lambda g: g.pop(), BORROWED, BORROWED),
    "legal_moves": (lambda g: g.legal_moves(), BORROWED, BORROWED),
    "legal_actions": (lambda g: g.legal_actions(), BORROWED, BORROWED),
    "legal_mask": (lambda g: g.legal_mask(), BORROWED, BORROWED),
    "action_of": (lambda g: g.action_of("a6e2"), BORROWED, BORROWED),
    "move_of": (lambda g: g.move_of(TAKE_E2), BORROWED, BORROWED),
    "san": (lambda g: g.san("a6e2"), BORROWED, BORROWED),
    "is_check": (lambda g: g.is_check(), BORROWED, BORROWED),
    "is_insufficient_material": (lambda g: g.is_insufficient_material(), BORROWED, BORROWED),
    "can_claim_draw": (lambda g: g.can_claim_draw(), BORROWED, BORROWED),
    "outcome": (lambda g: g.outcome(), BORROWED, BORROWED),
    "setstate": (lambda g: g.__setstate__(["a6e2"]), BORROWED, BORROWED),
}
GAME_OUTER_CALLS = {"exclusive": lambda g: g.legal_moves(), "shared": lambda g: g.moves()}


@pytest.mark.parametrize("held", GAME_OUTER_CALLS)
@pytest.mark.parametrize("name", GAME_INNER_CALLS)
def test_game_call_during_a_game_call_meets_the_guard(name, held):
    inner, while_exclusive, while_shared = GAME_INNER_CALLS[name]
    game, alone = rl_game(), rl_game()
    result, seen = run_with_trap(game, inner, GAME_OUTER_CALLS[held])
    assert seen == [(True, while_exclusive if held == "exclusive" else while_shared)]
    assert result == GAME_OUTER_CALLS[held](alone)
    # A refused call changed nothing: the same position, moves and history.
    assert (game.fen(), game.moves()) == (alone.fen(), alone.moves())
    assert game.pop() == alone.pop() and game.fen() == alone.fen()


@pytest.mark.parametrize(
    "name, inner",
    [
        ("planes", lambda b: planes(b)),
        ("planes_batch", lambda b: planes_batch([b])),
    ],
)
def test_planes_of_a_board_held_exclusively_meet_the_guard(name, inner):
    board, alone = Board(KIWIPETE), Board(KIWIPETE)
    result, seen = run_with_trap(board, inner, lambda b: GENERATOR(b))
    assert seen == [(True, MUTABLY)]
    assert result == GENERATOR(alone) and board.fen() == alone.fen()
    # While the board is shared, the planes get through.
    _, seen = run_with_trap(board, inner, lambda b: b.bitboard())
    assert seen == [(True, None)]


# ---- end of zelto_rl


# ---- zelto_rl's PGN reader and splitter: one exclusive holder while a call reads text

PGN_TEXT = b"1. e4 e5 2. Nf3 *\n\n1. d4 d5 *\n\n1. c4"


def pgn_objects():
    from zelto_rl._native import PgnReader, PgnSplitter

    return {"reader": PgnReader, "splitter": lambda: PgnSplitter(1)}


@pytest.mark.parametrize("inner", ["feed", "close"])
@pytest.mark.parametrize("outer", ["feed", "close"])
@pytest.mark.parametrize("kind", ["reader", "splitter"])
def test_pgn_call_during_a_call_meets_the_guard(kind, outer, inner):
    make = pgn_objects()[kind]

    def prepared():
        made = make()
        if outer == "close":
            made.feed(PGN_TEXT)
        return made

    def run(subject):
        return subject.feed(PGN_TEXT) if outer == "feed" else subject.close()

    inner_call = {"feed": lambda s: s.feed(b"1. g3\n"), "close": lambda s: s.close()}[inner]
    subject, alone = prepared(), prepared()
    result, seen = run_with_trap(subject, inner_call, run)
    assert seen == [(True, BORROWED)]
    # The outer call went on as if alone, and the refused call changed nothing.
    assert result == run(alone)
    rest = (lambda s: s.close()) if outer == "feed" else (lambda s: s.feed(b""))
    if outer == "feed":
        assert rest(subject) == rest(alone)
    else:
        with pytest.raises(ValueError, match="the text has ended"):
            rest(subject)


# ---- end of zelto_rl's PGN reader and splitter
