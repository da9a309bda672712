#!/usr/bin/env python3
"""Runs our side of one benchmark line in a loop, for a profiler to watch.

    python bench/bench_loop.py OPERATION [SECONDS]
    perf record -g -e cpu-clock python bench/bench_loop.py bitboard 5

OPERATION is one of: movelist, perft (Kiwipete depth 3), perft-start (start position depth 4),
push-pop, bitboard, board, fen, copy, floor (the C floor of the move list, or list(t) of a
tuple of the same strings where it cannot be built). The loop runs on the benchmark positions
for about SECONDS (default 5) and prints how many operations it did, so a profile of it holds
almost nothing but the operation itself.
"""

from __future__ import annotations

import sys
import time
from collections.abc import Callable

import bench_floor
import zelto_chess

# The benchmark's own perft and positions, so that a profile watches the code the bench times.
from lines import DATA, load_perft

perft = load_perft()

POSITIONS = DATA / "bench_positions.fen"
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"


def batches() -> dict[str, tuple[Callable[[], object], int]]:
    """Each operation as one batch over the positions, with the number of operations in it."""
    fens = [
        line.strip() for line in POSITIONS.read_text(encoding="utf-8").splitlines() if line.strip()
    ]
    generator = zelto_chess.MoveGenerator()
    boards = [zelto_chess.Board(fen) for fen in fens]
    move_lists = [generator(board) for board in boards]
    tuples = [tuple(moves) for moves in move_lists]
    kiwipete = zelto_chess.Board(KIWIPETE)
    start = zelto_chess.Board()
    history = zelto_chess.Board()
    for _ in range(40):
        history.push(generator(history)[0])

    def movelist() -> None:
        for board in boards:
            generator(board)

    def push_pop() -> None:
        for board, moves in zip(boards, move_lists):
            push, pop = board.push, board.pop
            for move in moves:
                push(move)
                pop()

    def bitboard() -> None:
        for board in boards:
            board.bitboard()

    def board() -> None:
        for fen in fens:
            zelto_chess.Board(fen)

    def fen() -> None:
        for board in boards:
            board.fen()

    def copy() -> None:
        for _ in range(200):
            history.copy()

    module, _ = bench_floor.build()
    lister = module.Lister() if module is not None else list

    def floor() -> None:
        for strings in tuples:
            lister(strings)

    return {
        "movelist": (movelist, len(boards)),
        "perft": (lambda: perft(kiwipete, generator, 3), 97862),
        "perft-start": (lambda: perft(start, generator, 4), 197281),
        "push-pop": (push_pop, sum(map(len, move_lists))),
        "bitboard": (bitboard, len(boards)),
        "board": (board, len(fens)),
        "fen": (fen, len(boards)),
        "copy": (copy, 200),
        "floor": (floor, len(tuples)),
    }


def main() -> int:
    table = batches()
    if len(sys.argv) < 2 or sys.argv[1] not in table:
        print(__doc__, file=sys.stderr)
        return 2
    batch, ops = table[sys.argv[1]]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    done, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        batch()
        done += ops
    elapsed = time.perf_counter() - start
    print(
        f"{sys.argv[1]}: {done} operations in {elapsed:.2f} s, {elapsed / done * 1e9:.0f} ns each"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
