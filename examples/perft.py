#!/usr/bin/env python3
"""Count the leaves of the legal move tree (perft) through the zelto_chess Python API.

    python examples/perft.py                    # depth 5 from the start position: 4,865,609
    python examples/perft.py 3 --divide         # count per root move, then the total
    python examples/perft.py --fen "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -" --depth 4
    python examples/perft.py 4 --expect 197281  # exit status 1 if the total differs

The count is the plain recursive one: push a move, count the subtree, pop it again, and at the
last ply take the length of the legal move list instead of visiting the leaves. So every node
above the last ply costs one call of the generator, and nodes per second counts the leaves.
"""

from __future__ import annotations

import argparse
import sys
import time
from typing import NoReturn, TextIO

from zelto_chess import Board, MoveGenerator

START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"
DEFAULT_DEPTH = 5


def perft(board: Board, generator: MoveGenerator, depth: int) -> int:
    """Number of move sequences of exactly `depth` plies from the board's position."""
    if depth == 0:
        return 1
    moves = generator(board)
    if depth == 1:
        return len(moves)
    nodes = 0
    for move in moves:
        board.push(move)
        nodes += perft(board, generator, depth - 1)
        board.pop()
    return nodes


class Progress:
    """One status line: rewritten in place on a terminal, printed as plain lines otherwise."""

    def __init__(self, out: TextIO, enabled: bool) -> None:
        self.out = out
        self.enabled = enabled
        self.tty = out.isatty()
        self.width = 0

    def status(self, text: str) -> None:
        if not self.enabled:
            return
        if self.tty:
            # Pad with spaces so that a shorter line fully covers the one before it.
            self.out.write("\r" + text.ljust(self.width))
            self.width = len(text)
        else:
            self.out.write(text + "\n")
        self.out.flush()

    def line(self, text: str) -> None:
        """A permanent line; on a terminal it replaces the status line."""
        if self.tty and self.width:
            self.out.write("\r" + text.ljust(self.width) + "\n")
            self.width = 0
        else:
            self.out.write(text + "\n")
        self.out.flush()

    def clear(self) -> None:
        if self.tty and self.width:
            self.out.write("\r" + " " * self.width + "\r")
            self.width = 0
            self.out.flush()


def fail(message: str, status: int = 2) -> NoReturn:
    print(f"perft.py: {message}", file=sys.stderr)
    sys.exit(status)


def read_board(fen: str) -> Board:
    """Builds the board, turning both kinds of rejection into a plain error message."""
    try:
        return Board(fen)
    except ValueError as error:  # a bad side-to-move or castling field
        fail(str(error))
    except BaseException as error:
        # Faults the reader does not test for ahead (an unknown placement character, a missing
        # field) arrive as InternalFault, which derives from BaseException so that
        # `except Exception` does not swallow it. The class is not a module attribute: tell it
        # by its name and let everything else (KeyboardInterrupt, SystemExit) through.
        if type(error).__name__ == "InternalFault":
            fail(f"cannot read FEN {fen!r}: {error}")
        raise


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Count the legal move tree of a position to a fixed depth (perft).")
    parser.add_argument("depth_pos", nargs="?", type=int, metavar="DEPTH",
                        help=f"depth in plies (default {DEFAULT_DEPTH})")
    parser.add_argument("--depth", type=int, help="depth in plies, as an option")
    parser.add_argument("--fen", default=START_FEN, help="position (default: the start position)")
    parser.add_argument("--divide", action="store_true",
                        help="print the count below each root move")
    parser.add_argument("--expect", type=int, metavar="N",
                        help="exit with status 1 unless the total is N")
    parser.add_argument("--no-progress", action="store_true", help="print no progress lines")
    args = parser.parse_args(argv)
    if args.depth is not None and args.depth_pos is not None and args.depth != args.depth_pos:
        parser.error("the depth is given twice with different values")
    depth = args.depth if args.depth is not None else args.depth_pos
    args.depth = DEFAULT_DEPTH if depth is None else depth
    if args.depth < 0:
        parser.error("the depth must be 0 or more")
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    depth: int = args.depth
    board = read_board(args.fen)
    generator = MoveGenerator()
    # Off a terminal the divide lines already report each root move as it is finished.
    quiet = args.no_progress or (args.divide and not sys.stdout.isatty())
    progress = Progress(sys.stdout, enabled=not quiet)

    print(f"perft depth {depth}: {board.fen()}", flush=True)
    start = time.perf_counter()
    total = 0
    try:
        if depth == 0:
            total = 1
        else:
            root_moves = generator(board)
            for index, move in enumerate(root_moves, 1):
                elapsed = time.perf_counter() - start
                progress.status(f"{index}/{len(root_moves)} {move} ... "
                                f"{total:,} nodes so far, {elapsed:.1f} s")
                board.push(move)
                count = perft(board, generator, depth - 1)
                board.pop()
                total += count
                if args.divide:
                    progress.line(f"{move}: {count}")
    except KeyboardInterrupt:
        progress.clear()
        print(f"interrupted after {total:,} nodes", file=sys.stderr)
        return 130
    seconds = time.perf_counter() - start
    progress.clear()

    rate = f"{total / seconds:,.0f}" if seconds > 0 else "-"
    print(f"total {total} nodes in {seconds:.3f} s, {rate} nodes/s")
    if args.expect is not None and total != args.expect:
        print(f"perft.py: expected {args.expect} nodes, counted {total}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
