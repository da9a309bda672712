"""Nothing leaks: reference counts of the shared objects the module hands out, Python-level
allocations and the process's resident memory, on every method's success and error paths."""

import gc
import sys
import tracemalloc

import pytest
from failing_calls import START_FEN, run_all
from memory_checks import measures_memory, resident_bytes
from zelto_chess import Board, MoveGenerator

# From 3.12 on True and False are immortal: their reference counts stay fixed.
counts_references = pytest.mark.skipif(
    sys.version_info >= (3, 12), reason="True and False are immortal from 3.12 on"
)

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"
PROMOTIONS = "n1n4k/1P6/8/8/8/8/6p1/K4N1N b - -"
NO_KING = "8/8/8/8/8/8/8/R6k w - -"


def succeeding_calls(generator):
    board = Board(KIWIPETE)
    for move in generator(board)[:8]:
        board.push(move)
        board.fen()
        board.turn()
        board.bitboard()
        board.pop()
    twin = board.copy()
    twin.push("e1g1")
    twin.reflect()
    generator(board=twin)
    Board.bitboard_from_fen(KIWIPETE)
    Board(fen=START_FEN).copy()
    generator(Board(PROMOTIONS))


def bool_counts():
    return sys.getrefcount(True), sys.getrefcount(False)


@counts_references
@pytest.mark.parametrize("source", ["bitboard", "bitboard_from_fen"])
@pytest.mark.parametrize(
    "fen", [START_FEN, KIWIPETE, "8/8/8/8/8/8/8/8 w - -", "QQQQQQQQ/QQQQQQQQ/8/8/8/8/8/8 w - -"]
)
def test_planes_hold_one_reference_per_cell(source, fen):
    board = Board(fen)
    make = board.bitboard if source == "bitboard" else lambda: Board.bitboard_from_fen(fen)
    make()
    true_before, false_before = bool_counts()
    planes = make()
    true_after, false_after = bool_counts()
    trues = sum(plane.count(True) for plane in planes)
    assert (true_after - true_before, false_after - false_before) == (trues, 12 * 64 - trues)
    del planes
    assert bool_counts() == (true_before, false_before)
    for _ in range(200):
        make()
    assert bool_counts() == (true_before, false_before)


@counts_references
def test_failed_plane_export_takes_no_references():
    before = bool_counts()
    for text in ["8/8/8/8/8/8/8/7X", "", "\ud800", "QQQQQQQQ/QQQQ\u2654"]:
        with pytest.raises(BaseException):  # noqa: B017 - only the counts matter here
            Board.bitboard_from_fen(text)
    assert bool_counts() == before


def test_move_texts_are_handed_out_with_exact_references():
    generator = MoveGenerator()
    board = Board(PROMOTIONS)
    moves = generator(board)
    assert any(len(m) == 5 for m in moves) and any(len(m) == 4 for m in moves)
    # The generator may keep each text and hand out new references to it; either way every
    # item is referenced by the list alone (and the call's argument), or by the cache too.
    cached = all(a is b for a, b in zip(moves, generator(board)))
    expected = [3 if cached else 2] * len(moves)

    def counts():
        return [sys.getrefcount(moves[i]) for i in range(len(moves))]

    assert counts() == expected
    for _ in range(500):
        generator(board)
    assert counts() == expected
    again = generator(board)
    assert counts() == [c + 1 if cached else c for c in expected]
    del again
    assert counts() == expected


def test_failed_generator_call_hands_out_nothing():
    generator = MoveGenerator()
    moves = generator(Board("8/8/8/8/8/8/8/R3K2k w - -"))
    before = [sys.getrefcount(moves[i]) for i in range(len(moves))]
    for _ in range(100):
        with pytest.raises(BaseException):  # noqa: B017 - the fault of a board with no king
            generator(Board(NO_KING))
        with pytest.raises(TypeError):
            generator(5)
    assert [sys.getrefcount(moves[i]) for i in range(len(moves))] == before


def test_python_allocations_stay_flat():
    generator = MoveGenerator()
    for _ in range(50):
        succeeding_calls(generator)
        run_all(generator)
    gc.collect()
    tracemalloc.start()
    try:
        start, _ = tracemalloc.get_traced_memory()
        for _ in range(500):
            succeeding_calls(generator)
            run_all(generator)
        gc.collect()
        end, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # 500 rounds of some 130 calls: a leak of one small object per round would show.
    assert end - start < 16 * 1024


@measures_memory
def test_resident_memory_stays_flat():
    generator = MoveGenerator()

    def round_of_calls():
        succeeding_calls(generator)
        run_all(generator)
        # A long history, copied and dropped; the C++ stacks must go with their boards.
        board = Board()
        for _ in range(40):
            board.push(generator(board)[0])
        board.copy().reflect()

    for _ in range(300):
        round_of_calls()
    gc.collect()
    before = resident_bytes()
    for _ in range(3000):
        round_of_calls()
    gc.collect()
    # Generous, but a board that kept its stacks (some 200 bytes each here) would pass it.
    assert resident_bytes() - before < 2 * 1024 * 1024


@measures_memory
def test_generators_free_their_tables_and_texts():
    gc.collect()
    MoveGenerator()
    before_rss = resident_bytes()
    tracemalloc.start()
    try:
        start, _ = tracemalloc.get_traced_memory()
        for _ in range(40):
            generator = MoveGenerator()
            generator(Board(PROMOTIONS))
            del generator
        end, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert end - start < 16 * 1024
    # Each generator holds some 4 MiB of tables: forty kept would be 160 MiB.
    assert resident_bytes() - before_rss < 32 * 1024 * 1024
