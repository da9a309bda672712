#!/usr/bin/env python3
"""Count the leaves of the legal move tree (perft) through the zelto_chess Python API.

    python examples/perft.py                    # depth 5 from the start position: 4,865,609
    python examples/perft.py 3 --divide         # count per root move, then the total
    python examples/perft.py --fen "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -" --depth 4
    python examples/perft.py 4 --expect 197281  # exit status 1 if the total differs
    python examples/perft.py 6 --workers 8      # the tree shared out over 8 processes

The count is the plain recursive one: push a move, count the subtree, pop it again, and at the
last ply take the length of the legal move list instead of visiting the leaves. So every node
above the last ply costs one call of the generator, and nodes per second counts the leaves.

With --workers N the tree is cut below the root (or below the second ply when the root has
fewer moves than there are workers) and the subtrees are counted in N processes, each with its
own MoveGenerator; the sums are exact and the --divide lines come in the same order.

A progress line goes to standard error: rewritten in place on a terminal, elsewhere a plain
line at most every ten seconds. A FEN that cannot be read, or a side to move with pieces but no
king (the generator needs the king), is reported in one line on standard error with exit
status 2.
"""

from __future__ import annotations

import argparse
import sys
import time
from contextlib import closing
from pathlib import Path
from typing import NoReturn

from zelto_chess import Board, MoveGenerator
from zelto_rl._progress import Progress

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


Subtree = tuple[str, tuple[str, ...], int]  # root FEN, the moves to the subtree, plies below


def count_subtree(task: Subtree) -> int:
    """A worker's job: the perft count of `depth` plies after `moves` from `fen`.

    Boards do not pickle, so a subtree crosses to a worker as its root FEN and the moves that
    lead to it; each worker process counts with its own MoveGenerator.
    """
    from parallel import process_generator

    fen, moves, depth = task
    board = Board(fen)
    for move in moves:
        board.push(move)
    return perft(board, process_generator(), depth)


def split_tree(board: Board, generator: MoveGenerator, depth: int, workers: int) -> list[Subtree]:
    """Subtrees to share out: one per root move, or one per pair of plies when the root has
    fewer moves than there are workers. A root move without replies gives no subtree."""
    fen = board.fen()
    root = generator(board)
    if len(root) >= workers or depth < 3:
        return [(fen, (move,), depth - 1) for move in root]
    tasks: list[Subtree] = []
    for move in root:
        board.push(move)
        tasks += [(fen, (move, reply), depth - 2) for reply in generator(board)]
        board.pop()
    return tasks


def fail(message: str, status: int = 2) -> NoReturn:
    """One line on standard error, named after the program as argparse names it, and exit."""
    print(f"{Path(sys.argv[0]).name}: {message}", file=sys.stderr)
    sys.exit(status)


def is_internal_fault(error: BaseException) -> bool:
    # InternalFault derives from BaseException so that `except Exception` does not swallow it,
    # and it is not a module attribute: tell it by its name and let everything else
    # (KeyboardInterrupt, SystemExit) through. A worker sends it back as a WorkerFault.
    return type(error).__name__ in ("InternalFault", "WorkerFault")


def fail_inside_tree(board: Board, error: BaseException) -> NoReturn:
    """Ends the program on a fault met below the root, naming a side left without its king."""
    kingless = side_without_king(board)
    why = f" ({kingless} has pieces but no king)" if kingless else ""
    message = getattr(error, "message", str(error))  # a WorkerFault carries it apart
    fail(f"the move generator failed inside the tree{why}: {message}")


def report_total(program: str, total: int, seconds: float, expect: int | None) -> int:
    """Prints the total and its rate; the exit status, 1 when `expect` is given and differs."""
    rate = f"{total / seconds:,.0f}" if seconds > 0 else "-"
    print(f"total {total:,} nodes in {seconds:.3f} s, {rate} nodes/s")
    if expect is not None and total != expect:
        print(f"{program}: expected {expect:,} nodes, counted {total:,}", file=sys.stderr)
        return 1
    return 0


def read_board(fen: str) -> Board:
    """Builds the board, turning both kinds of rejection into a plain error message."""
    try:
        return Board(fen)
    except ValueError as error:  # a bad side-to-move or castling field
        fail(str(error))
    except BaseException as error:
        # Faults the reader does not test for ahead (an unknown placement character, a missing
        # field) arrive as InternalFault.
        if is_internal_fault(error):
            fail(f"cannot read FEN {fen!r}: {error}")
        raise


def side_without_king(board: Board) -> str | None:
    """The colour that has pieces but no king, if one has; the side to move is named first."""
    planes = board.bitboard()
    sides = {"white": planes[0:6], "black": planes[6:12]}
    mover = board.turn()
    for colour in (mover, "black" if mover == "white" else "white"):
        pieces = sides[colour]
        if any(any(plane) for plane in pieces) and not any(pieces[5]):
            return colour
    return None


def has_pieces(board: Board, colour: str) -> bool:
    planes = board.bitboard()
    own = planes[0:6] if colour == "white" else planes[6:12]
    return any(any(plane) for plane in own)


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Count the legal move tree of a position to a fixed depth (perft)."
    )
    parser.add_argument(
        "depth_pos",
        nargs="?",
        type=int,
        metavar="DEPTH",
        help=f"depth in plies (default {DEFAULT_DEPTH})",
    )
    parser.add_argument("--depth", type=int, help="depth in plies, as an option")
    parser.add_argument("--fen", default=START_FEN, help="position (default: the start position)")
    parser.add_argument(
        "--divide", action="store_true", help="print the count below each root move"
    )
    parser.add_argument(
        "--expect", type=int, metavar="N", help="exit with status 1 unless the total is N"
    )
    parser.add_argument(
        "--workers",
        type=int,
        default=1,
        metavar="N",
        help="count in N processes (default 1: in this process)",
    )
    parser.add_argument("--no-progress", action="store_true", help="print no progress lines")
    args = parser.parse_args(argv)
    if args.depth is not None and args.depth_pos is not None and args.depth != args.depth_pos:
        parser.error("the depth is given twice with different values")
    depth = args.depth if args.depth is not None else args.depth_pos
    args.depth = DEFAULT_DEPTH if depth is None else depth
    if args.depth < 0:
        parser.error("the depth must be 0 or more")
    if args.workers < 1:
        parser.error("--workers must be 1 or more")
    return args


class Tally:
    """The nodes counted so far, kept apart so that an interrupted count can still tell them."""

    def __init__(self) -> None:
        self.nodes = 0


def count_in_process(
    board: Board,
    generator: MoveGenerator,
    depth: int,
    tally: Tally,
    progress: Progress,
    divide: bool,
    start: float,
) -> None:
    root_moves = generator(board)
    for index, move in enumerate(root_moves, 1):
        elapsed = time.perf_counter() - start
        progress.status(
            f"{index}/{len(root_moves)} {move} ... {tally.nodes:,} nodes so far, {elapsed:.1f} s"
        )
        board.push(move)
        count = perft(board, generator, depth - 1)
        board.pop()
        tally.nodes += count
        if divide:
            progress.line(f"{move}: {count}")


def count_in_pool(
    board: Board,
    generator: MoveGenerator,
    depth: int,
    workers: int,
    tally: Tally,
    progress: Progress,
    divide: bool,
    start: float,
) -> None:
    try:
        from parallel import run_jobs
    except ImportError:  # loaded from its file path: its sibling is beside it
        sys.path.insert(0, str(Path(__file__).resolve().parent))
        from parallel import run_jobs

    root_moves = generator(board)
    tasks = split_tree(board, generator, depth, workers)
    below: dict[str, int] = dict.fromkeys(root_moves, 0)
    left = {move: 0 for move in root_moves}
    for _, moves, _ in tasks:
        left[moves[0]] += 1
    shown = 0  # root moves finished and reported, in the generator's order
    with closing(run_jobs(count_subtree, tasks, workers)) as outcomes:
        for index, outcome in enumerate(outcomes, 1):
            if outcome.error is not None:
                raise outcome.error
            _, moves, _ = outcome.input
            below[moves[0]] += outcome.value or 0
            left[moves[0]] -= 1
            tally.nodes += outcome.value or 0
            while shown < len(root_moves) and left[root_moves[shown]] == 0:
                if divide:
                    progress.line(f"{root_moves[shown]}: {below[root_moves[shown]]}")
                shown += 1
            elapsed = time.perf_counter() - start
            progress.status(
                f"{index}/{len(tasks)} subtrees on {workers} processes ... "
                f"{tally.nodes:,} nodes so far, {elapsed:.1f} s"
            )


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    depth: int = args.depth
    board = read_board(args.fen)
    generator = MoveGenerator()
    # Off a terminal the status is written at most every ten seconds: a short run writes none.
    progress = Progress(interval=10.0, enabled=not args.no_progress)

    if depth > 0:
        kingless = side_without_king(board)
        if kingless == board.turn():
            fail(
                f"cannot count moves in {board.fen()!r}: {kingless}, the side to move, "
                f"has pieces but no king"
            )
        if not has_pieces(board, board.turn()):
            print(
                f"perft.py: {board.turn()}, the side to move, has no piece, so no move "
                f"sequence exists",
                file=sys.stderr,
            )

    print(f"perft depth {depth}: {board.fen()}", flush=True)
    start = time.perf_counter()
    tally = Tally()
    try:
        if depth == 0:
            tally.nodes = 1
        elif args.workers == 1 or depth < 2:
            count_in_process(board, generator, depth, tally, progress, args.divide, start)
        else:
            count_in_pool(
                board, generator, depth, args.workers, tally, progress, args.divide, start
            )
    except KeyboardInterrupt:
        progress.clear()
        print(f"interrupted after {tally.nodes:,} nodes", file=sys.stderr)
        return 130
    except BaseException as error:
        if not is_internal_fault(error):
            raise
        progress.clear()
        fail_inside_tree(board, error)
    seconds = time.perf_counter() - start
    progress.clear()
    return report_total("perft.py", tally.nodes, seconds, args.expect)


if __name__ == "__main__":
    sys.exit(main())
