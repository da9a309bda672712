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
    sys.version_info >= (3, 12), reason="from 3.12 on a collection never runs inside a call")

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
