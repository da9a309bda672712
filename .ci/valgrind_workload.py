"""A short workload for valgrind: every method of the module on its success path, every call
of the failing-call catalogue (tests/failing_calls.py), a few games played with the generator,
a small perft with the examples' perft function, and zelto_rl's calls (tests/rl_calls.py)."""

import importlib.util
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

import rl_calls  # noqa: E402
from failing_calls import START_FEN, run_all  # noqa: E402
from zelto_chess import Board, MoveGenerator  # noqa: E402

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"
PROMOTIONS = "n1n4k/1P6/8/8/8/8/6p1/K4N1N b - -"


def load_perft():
    """perft(board, generator, depth) from examples/perft.py, loaded by path."""
    spec = importlib.util.spec_from_file_location(
        "perft_example", os.path.join(ROOT, "examples", "perft.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.perft


def main():
    perft = load_perft()
    generator = MoveGenerator()
    for _ in range(3):
        run_all(generator)
    for fen in [START_FEN, KIWIPETE, PROMOTIONS]:
        board = Board(fen=fen)
        planes = board.bitboard()
        assert planes == Board.bitboard_from_fen(fen)
        copy = board.copy()
        for ply in range(60):
            moves = generator(copy)
            if not moves:
                break
            copy.push(moves[(7 * ply) % len(moves)])
            copy.fen()
            copy.turn()
        snapshot = copy.copy()
        snapshot.reflect()
        generator(board=snapshot)
        while True:
            try:
                copy.pop()
            except BaseException:  # noqa: B036 - the empty history ends with the fault
                break
        assert copy.fen() == board.fen()
    assert perft(Board(), generator, 3) == 8902
    assert perft(Board(KIWIPETE), generator, 2) == 2039
    del generator
    for _ in range(2):
        rl_calls.succeeding_calls()
        rl_calls.failing_calls()
    print("valgrind workload done")


if __name__ == "__main__":
    main()
