#!/usr/bin/env python3
"""Speed of zelto_chess side by side with python-chess, Stockfish and a C floor, in one run.

    python bench/bench.py                    # every line, a few minutes
    python bench/bench.py --quick            # fewer repetitions, about half a minute
    python bench/bench.py --only movelist --only perft --repeat 11
    python bench/bench.py --native-build /tmp/build/cmake   # use that native_perft
    python bench/bench.py --plot speed.png   # also draw the chart (needs matplotlib)

Each line times our operation, python-chess's and the C floor's (bench/floor/floor.c: the
cheapest C-API call that hands out a result of the same shape) in the same process, alternating
the sides at every repetition, and prints the median time per operation of each side, our
speed-up over python-chess, our ratio to the floor and the targets they are held to. Before
timing, every line checks once that the sides compute the same thing. The zelto_chess imported
is the installed one, or whatever PYTHONPATH puts first. The lines live in lines.py and
system_lines.py, the table, JSON and chart in report.py.
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import platform
import sys
import time
from collections.abc import Callable
from pathlib import Path

import bench_floor
import bench_native
import env_lines
import pgn_lines
import report
import rl_lines
import system_lines
from lines import (
    ALIASES,
    DATA,
    HINT_PYTHON_CHESS,
    LINES,
    NEEDS_PYTHON_CHESS,
    REPO,
    Bench,
    Settings,
    progress,
)

# The PGN line lives in pgn_lines.py.
LINES.update(pgn_lines.LINES)
NEEDS_PYTHON_CHESS.add("pgn")

try:
    import chess
except ImportError:
    chess = None  # type: ignore[assignment]

LINES.update(rl_lines.RL_LINES)
LINES[env_lines.LINE] = env_lines.DESCRIPTION  # zelto_rl's environments, in a file of their own
MULTI_PROCESS_LINES = {"scaling", "pgn", env_lines.LINE}


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Benchmark zelto_chess against python-chess, Stockfish and a C floor.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="lines:\n" + "\n".join(f"  {name:15} {text}" for name, text in LINES.items()),
    )
    parser.add_argument(
        "--repeat", type=int, metavar="N", help="repetitions per line (default 15, quick 5)"
    )
    parser.add_argument(
        "--perft-repeat",
        type=int,
        metavar="N",
        help="repetitions of each perft through the Python API (default 5, quick 1)",
    )
    parser.add_argument(
        "--native-repeat",
        type=int,
        metavar="N",
        help="repetitions of each native perft (default 5, quick 1)",
    )
    parser.add_argument("--quick", action="store_true", help="a short run, about half a minute")
    parser.add_argument(
        "--only",
        action="append",
        metavar="LINE",
        help="run only this line (repeat the option, or separate by commas)",
    )
    parser.add_argument(
        "--native-build",
        type=Path,
        metavar="DIR",
        help="a build folder that holds native_perft (default: build it in "
        f"{bench_native.cache_dir(REPO)})",
    )
    parser.add_argument("--stockfish", metavar="PATH", help="the Stockfish binary")
    parser.add_argument(
        "--max-workers",
        type=int,
        metavar="N",
        help="most processes of the scaling line (default: the usable cores)",
    )
    parser.add_argument("--no-floor", action="store_true", help="do not build or time the C floor")
    parser.add_argument(
        "--positions",
        type=Path,
        default=DATA / "bench_positions.fen",
        help="FEN file, one position a line (default: %(default)s)",
    )
    parser.add_argument(
        "--perft-json",
        type=Path,
        default=DATA / "perft.json",
        help="perft counts of the standard positions (default: %(default)s)",
    )
    parser.add_argument("--json", type=Path, metavar="FILE", help="also write the rows as JSON")
    parser.add_argument(
        "--markdown",
        type=Path,
        metavar="FILE",
        help="also write the table as Markdown, as the README shows it",
    )
    parser.add_argument(
        "--plot",
        type=Path,
        metavar="FILE.png",
        help="also draw every ratio into a PNG chart (needs matplotlib)",
    )
    args = parser.parse_args(argv)
    if args.plot and importlib.util.find_spec("matplotlib") is None:
        parser.error("--plot needs matplotlib: pip install -r bench/requirements.txt")
    for value in (args.repeat, args.perft_repeat, args.native_repeat):
        if value is not None and value < 1:
            parser.error("repetitions must be at least 1")
    if args.only:
        names = [name.strip() for option in args.only for name in option.split(",") if name.strip()]
        unknown = [name for name in names if name not in LINES and name not in ALIASES]
        if unknown:
            parser.error(f"unknown line {', '.join(unknown)} (lines: {', '.join(LINES)})")
        args.only = [ALIASES.get(name, name) for name in names]
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    settings = Settings(
        repetitions=args.repeat or (5 if args.quick else 15),
        perft_repetitions=args.perft_repeat or (1 if args.quick else 5),
        native_repetitions=args.native_repeat or (1 if args.quick else 5),
        min_sample_ns=(3e6 if args.quick else 20e6),
        generator_constructions=5 if args.quick else 20,
    )
    try:
        import zelto_chess  # noqa: F401
    except ImportError:
        print(
            "zelto_chess is not importable: pip install . from the repository root, or put a "
            "build on PYTHONPATH (bash scripts/dev-build.sh DIR; PYTHONPATH=DIR)",
            file=sys.stderr,
        )
        return 2
    for path in (args.positions, args.perft_json):
        if not path.is_file():
            print(f"bench.py: {path} not found", file=sys.stderr)
            return 2
    started = time.perf_counter()
    if args.no_floor:
        floor, floor_why = None, "not timed (--no-floor)"
    else:
        progress(f"building the C floor in {bench_floor.cache_dir()}")
        floor, floor_why = bench_floor.build()
        if floor is None:
            progress(f"  the C floor is skipped: {floor_why}")
    bench = Bench(args, settings, floor, floor_why)

    # A line whose sides all run in this process runs pinned to one vCPU, so that the sides it
    # interleaves see the same one; the multi-process lines place their workers themselves
    # (and pin their single-process parts).
    def run(line: str, action: Callable[[], None]) -> None:
        progress(f"{line} ...")
        cores = None if line in MULTI_PROCESS_LINES else system_lines.one_core()
        try:
            action()
        finally:
            if cores is not None:
                os.sched_setaffinity(0, cores)

    actions: dict[str, Callable[[], None]] = {
        "movelist": bench.movelist,
        "perft": bench.perft_api,
        "push-pop": bench.push_pop,
        "bitboard": bench.bitboard,
        "board": bench.board_new,
        "fen": bench.fen,
        "copy": bench.copy,
        "native": lambda: system_lines.native(bench),
        "generator": lambda: system_lines.generator_construction(bench),
        "memory": lambda: system_lines.memory(bench),
        "scaling": lambda: system_lines.scaling(bench),
        "planes": lambda: rl_lines.planes(bench),
        "selfplay": lambda: rl_lines.selfplay(bench),
        "game-rules": lambda: rl_lines.game_rules(bench),
        env_lines.LINE: lambda: env_lines.environment(bench),
        "pgn": lambda: pgn_lines.pgn(bench),
    }
    for line in LINES:
        if args.only and line not in args.only:
            continue
        if line in NEEDS_PYTHON_CHESS and chess is None:
            bench.skip(line, HINT_PYTHON_CHESS)
            continue
        run(line, actions[line])

    order = {line: index for index, line in enumerate(LINES)}
    bench.rows.sort(key=lambda row: order[row.line])
    floor_text = (
        "bench/floor/floor.c, " + (floor.__file__ or "")
        if floor is not None
        else f"none: {floor_why}"
    )
    head = report.header(
        bench.zelto.__file__ or "",
        chess.__version__ if chess else None,
        bench.stockfish_name,
        floor_text,
        args.positions,
        len(bench.fens),
        f"{settings.repetitions} repetitions per line (sides interleaved, "
        f">= {settings.min_sample_ns / 1e6:g} ms each), {settings.perft_repetitions} per perft "
        f"through the Python API, {settings.native_repetitions} per native perft",
        REPO,
        bench.native_copy,
    )
    print("\n".join(head))
    print()
    print("\n".join(report.table(bench.rows)))
    print()
    print(report.LEGEND)
    print(f"total time {time.perf_counter() - started:.0f} s")
    if bench.failed_checks:
        print("the sides disagree:\n  " + "\n  ".join(bench.failed_checks))
    if args.json:
        report.write_json(args.json, head, bench.rows)
    if args.markdown:
        args.markdown.write_text("\n".join(report.markdown(bench.rows)) + "\n", encoding="utf-8")
    if args.plot:
        failure = report.plot(
            args.plot,
            bench.rows,
            f"zelto_chess benchmark, "
            f"{platform.python_implementation()} {platform.python_version()}",
        )
        if failure:
            print(f"bench.py: no chart: {failure}", file=sys.stderr)
            return 2
    return 1 if bench.failed_checks else 0


if __name__ == "__main__":
    sys.exit(main())
