#!/usr/bin/env python3
"""Speed of zelto_chess side by side with python-chess and Stockfish, measured in one run.

    python bench/bench.py                    # every line, about three minutes
    python bench/bench.py --quick            # fewer repetitions, under half a minute
    python bench/bench.py --only movelist --only perft --repeat 11
    python bench/bench.py --native-build /tmp/build/cmake   # use that native_perft

Each line times our operation and its counterpart in the same process, alternating the two
sides at every repetition, and prints the median time per operation of each side, their ratio
and the target the ratio is held to. Before timing, every line checks once that both sides
compute the same thing (move sets, perft counts, planes, FEN texts). The zelto_chess imported
is the installed one, or whatever PYTHONPATH puts first.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import random
import statistics
import subprocess
import sys
import time
from dataclasses import asdict, dataclass
from pathlib import Path
from typing import Any, Callable

import bench_native
from bench_timing import Side, format_ns, format_ratio, measure, paired_ratios

try:
    import chess
except ImportError:  # python-chess lines are skipped with a hint
    chess = None  # type: ignore[assignment]

REPO = Path(__file__).resolve().parent.parent
DATA = REPO / "tests" / "data"
START_NAME, KIWIPETE_NAME = "start position", "Kiwipete"

LINES = {
    "movelist": "legal move list, per position, vs python-chess",
    "movelist-floor": "legal move list, per position, vs list(t) of a tuple of the same strings",
    "perft": "perft through the Python API (start depth 4, Kiwipete depth 3)",
    "push-pop": "push(uci) + pop(), per move",
    "bitboard": "bitboard(), per position",
    "board": "Board(fen), per position",
    "fen": "fen(), per position",
    "copy": "copy() of a board with 40 moves of history",
    "native": "native perft of the C++ core vs Stockfish go perft (nodes per second)",
    "generator": "MoveGenerator() construction",
    "memory": "peak RSS of one generator and of 10,000 boards",
}
NEEDS_PYTHON_CHESS = {"movelist", "perft", "push-pop", "bitboard", "board", "fen", "copy"}
HINT_PYTHON_CHESS = "python-chess is not installed: pip install chess"
HINT_STOCKFISH = ("Stockfish not found: apt-get install stockfish (binary /usr/games/stockfish), "
                  "or --stockfish PATH")


@dataclass
class Row:
    line: str
    label: str
    ours: str
    reference: str
    ratio: str
    target: str
    met: bool | None  # None: nothing to hold it to, or skipped
    spread: str = ""  # range of the ratios paired by repetition
    note: str = ""
    values: dict[str, float] | None = None  # the raw figures, for --json


@dataclass
class Settings:
    repetitions: int
    native_repetitions: int
    min_sample_ns: float
    generator_constructions: int


class Bench:
    def __init__(self, args: argparse.Namespace, settings: Settings) -> None:
        import zelto_chess

        self.zelto = zelto_chess
        self.args = args
        self.settings = settings
        self.rows: list[Row] = []
        self.failed_checks: list[str] = []
        self.fens = read_fens(args.positions)
        self.perft_table = {entry["name"]: entry for entry in json.loads(
            args.perft_json.read_text(encoding="utf-8"))}
        self.generator = zelto_chess.MoveGenerator()
        self.boards = [zelto_chess.Board(fen) for fen in self.fens]
        self.peer_boards = [chess.Board(fen) for fen in self.fens] if chess else []
        self.move_lists = [self.generator(board) for board in self.boards]

    # ---- reporting helpers

    def check(self, line: str, ok: bool, what: str) -> bool:
        if not ok:
            self.failed_checks.append(f"{line}: {what}")
            progress(f"  CHECK FAILED: {what}")
        return ok

    def compare(self, line: str, label: str, ours: Side, peer: Side, at_least: float,
                checked: bool, invert: bool = False) -> None:
        """Adds the row of a ratio held to a minimum (peer / ours) or, inverted, a maximum."""
        if invert:
            ratio = ours.median_ns / peer.median_ns
            pairs = paired_ratios(ours, peer)
            met, target = ratio <= at_least, f"at most {at_least:g}x the floor"
        else:
            ratio = peer.median_ns / ours.median_ns
            pairs = paired_ratios(peer, ours)
            met, target = ratio >= at_least, f"at least {at_least:g}x faster"
        self.rows.append(Row(line, label, format_ns(ours.median_ns), format_ns(peer.median_ns),
                             format_ratio(ratio), target, met if checked else False,
                             f"{format_ratio(min(pairs))}..{format_ratio(max(pairs))}",
                             "" if checked else "sides disagree, see above",
                             {"ours_ns": ours.median_ns, "peer_ns": peer.median_ns,
                              "ratio": ratio}))

    def skip(self, line: str, why: str) -> None:
        self.rows.append(Row(line, line, "-", "-", "-", "-", None, note=f"skipped: {why}"))

    def sample(self, sides: list[Side]) -> None:
        measure(sides, self.settings.repetitions, self.settings.min_sample_ns)

    # ---- the lines

    def movelist(self, with_peer: bool, with_floor: bool) -> None:
        generator, boards = self.generator, self.boards

        def ours() -> None:
            for board in boards:
                generator(board)

        sides = [Side("zelto_chess", ours, len(boards))]
        checked = True
        if with_peer:
            peer_boards = self.peer_boards

            def peer() -> None:
                for board in peer_boards:
                    [move.uci() for move in board.legal_moves]

            bad = [fen for fen, mine, theirs in zip(self.fens, self.move_lists, peer_boards)
                   if len(set(mine)) != len(mine)
                   or set(mine) != {move.uci() for move in theirs.legal_moves}]
            checked = self.check("movelist", not bad,
                                 f"move sets differ in {len(bad)} positions, e.g. {bad[:1]}")
            sides.append(Side("python-chess", peer, len(boards)))
        if with_floor:
            tuples = [tuple(moves) for moves in self.move_lists]

            def floor() -> None:
                for strings in tuples:
                    list(strings)

            sides.append(Side("floor", floor, len(boards)))
        self.sample(sides)
        if with_peer:
            self.compare("movelist", "legal move list / position", sides[0], sides[1], 150,
                         checked)
        if with_floor:
            self.compare("movelist-floor", "legal move list vs list(t) floor", sides[0],
                         sides[-1], 3, True, invert=True)

    def perft(self) -> None:
        for name, depth in ((START_NAME, 4), (KIWIPETE_NAME, 3)):
            entry = self.perft_table[name]
            fen, expected = entry["fen"], entry["perft"][str(depth)]
            board, peer_board = self.zelto.Board(fen), chess.Board(fen)
            generator = self.generator

            def peer_legal(board: Any) -> list[Any]:
                return list(board.legal_moves)

            def ours() -> int:
                return perft(board, generator, depth)

            def peer() -> int:
                return perft(peer_board, peer_legal, depth)

            counts = (ours(), peer())
            checked = self.check("perft", counts == (expected, expected),
                                 f"{name} depth {depth}: counted {counts}, expected {expected}")
            sides = [Side("zelto_chess", ours, 1), Side("python-chess", peer, 1)]
            self.sample(sides)
            self.compare("perft", f"perft {name} depth {depth}", sides[0], sides[1], 75,
                         checked)

    def push_pop(self) -> None:
        pairs = list(zip(self.boards, self.peer_boards, self.move_lists))
        moves_total = sum(len(moves) for moves in self.move_lists)
        bad = []
        for board, peer_board, moves in pairs:
            before = board.fen()
            for move in moves:
                board.push(move)
                peer_board.push_uci(move)
                if board.fen() != four_fields(peer_board.fen(en_passant="fen")):
                    bad.append(f"{before} + {move}")
                board.pop()
                peer_board.pop()
            if board.fen() != before:
                bad.append(f"{before}: pop did not restore it")
        checked = self.check("push-pop", not bad, f"{len(bad)} moves differ, e.g. {bad[:1]}")

        def ours() -> None:
            for board, _, moves in pairs:
                push, pop = board.push, board.pop
                for move in moves:
                    push(move)
                    pop()

        def peer() -> None:
            for _, peer_board, moves in pairs:
                push, pop = peer_board.push_uci, peer_board.pop
                for move in moves:
                    push(move)
                    pop()

        sides = [Side("zelto_chess", ours, moves_total), Side("python-chess", peer, moves_total)]
        self.sample(sides)
        self.compare("push-pop", "push(uci) + pop() / move", sides[0], sides[1], 100, checked)

    def bitboard(self) -> None:
        boards, peer_boards = self.boards, self.peer_boards
        ways = peer_plane_builders()
        expected = [board.bitboard() for board in boards]
        checked = True
        for name, build in ways.items():
            got = [build(peer_board) for peer_board in peer_boards]
            checked &= self.check("bitboard", got == expected,
                                  f"python-chess planes by {name} differ from bitboard()")

        def ours() -> None:
            for board in boards:
                board.bitboard()

        def peer_batch(build: Callable[[Any], list[list[bool]]]) -> Callable[[], None]:
            def batch() -> None:
                for peer_board in peer_boards:
                    build(peer_board)
            return batch

        sides = [Side("zelto_chess", ours, len(boards))]
        sides += [Side(name, peer_batch(build), len(boards)) for name, build in ways.items()]
        self.sample(sides)
        fastest = min(sides[1:], key=lambda side: side.median_ns)
        self.compare("bitboard", f"bitboard() / position (peer: {fastest.name})", sides[0],
                     fastest, 50, checked)

    def board_and_fen(self, with_board: bool, with_fen: bool) -> None:
        Board, fens = self.zelto.Board, self.fens
        bad = [fen for fen, board, peer_board in zip(fens, self.boards, self.peer_boards)
               if board.fen() != four_fields(peer_board.fen(en_passant="fen"))]
        checked = self.check("board/fen", not bad,
                             f"FEN texts differ in {len(bad)} positions, e.g. {bad[:1]}")
        if with_board:
            PeerBoard = chess.Board

            def ours_new() -> None:
                for fen in fens:
                    Board(fen)

            def peer_new() -> None:
                for fen in fens:
                    PeerBoard(fen)

            sides = [Side("zelto_chess", ours_new, len(fens)),
                     Side("python-chess", peer_new, len(fens))]
            self.sample(sides)
            self.compare("board", "Board(fen) / position", sides[0], sides[1], 100, checked)
        if with_fen:
            boards, peer_boards = self.boards, self.peer_boards

            def ours_fen() -> None:
                for board in boards:
                    board.fen()

            def peer_fen() -> None:
                for peer_board in peer_boards:
                    peer_board.fen()

            sides = [Side("zelto_chess", ours_fen, len(fens)),
                     Side("python-chess", peer_fen, len(fens))]
            self.sample(sides)
            self.compare("fen", "fen() / position", sides[0], sides[1], 100, checked)

    def copy(self) -> None:
        moves = game_of(self.zelto.Board(), self.generator, 40)
        board, peer_board = self.zelto.Board(), chess.Board()
        for move in moves:
            board.push(move)
            peer_board.push_uci(move)
        initial, reached = self.zelto.Board().fen(), board.fen()
        ok = len(moves) == 40 and reached == four_fields(peer_board.fen(en_passant="fen"))
        for original, copied in ((board, board.copy()), (peer_board, peer_board.copy())):
            ok &= copied.fen() == original.fen()
            for _ in moves:
                copied.pop()
            ok &= four_fields(copied.fen()) == initial
        checked = self.check("copy", ok and board.fen() == reached,
                             "a copy does not carry the position and its 40 moves of history")
        per_batch = 50

        def ours() -> None:
            for _ in range(per_batch):
                board.copy()

        def peer() -> None:
            for _ in range(per_batch):
                peer_board.copy()

        sides = [Side("zelto_chess", ours, per_batch), Side("python-chess", peer, per_batch)]
        self.sample(sides)
        self.compare("copy", "copy() with 40 moves of history", sides[0], sides[1], 100, checked)

    def native(self) -> None:
        exe, why = self.native_executable()
        stockfish_path = bench_native.find_stockfish(self.args.stockfish)
        if exe is None or stockfish_path is None:
            self.skip("native", why if exe is None else HINT_STOCKFISH)
            return
        progress(f"  native_perft: {exe}")
        stockfish = bench_native.Stockfish(stockfish_path)
        self.stockfish_name = stockfish.name
        try:
            for name, depth in ((START_NAME, 6), (KIWIPETE_NAME, 5)):
                entry = self.perft_table[name]
                fen, expected = entry["fen"], entry["perft"][str(depth)]
                ours_runs: list[bench_native.PerftRun] = []
                peer_runs: list[bench_native.PerftRun] = []
                for repetition in range(self.settings.native_repetitions):
                    turns = [lambda: ours_runs.append(bench_native.run_native(exe, fen, depth)),
                             lambda: peer_runs.append(stockfish.perft(fen, depth))]
                    for turn in turns if repetition % 2 == 0 else turns[::-1]:
                        turn()
                counts = {run.nodes for run in ours_runs + peer_runs}
                checked = self.check("native", counts == {expected},
                                     f"{name} depth {depth}: counted {counts}, "
                                     f"expected {expected}")
                ours_nps = statistics.median(run.nps for run in ours_runs)
                peer_nps = statistics.median(run.nps for run in peer_runs)
                pairs = [a.nps / b.nps for a, b in zip(ours_runs, peer_runs)]
                ratio = ours_nps / peer_nps
                self.rows.append(Row(
                    "native", f"native perft {name} depth {depth}", f"{ours_nps / 1e6:.1f} Mnps",
                    f"{peer_nps / 1e6:.1f} Mnps", format_ratio(ratio),
                    "at least as many nodes/s", ratio >= 1.0 and checked,
                    f"{format_ratio(min(pairs))}..{format_ratio(max(pairs))}",
                    "" if checked else "node counts disagree, see above",
                    {"ours_nps": ours_nps, "peer_nps": peer_nps, "ratio": ratio}))
        finally:
            stockfish.close()

    def native_executable(self) -> tuple[Path | None, str]:
        if self.args.native_build:
            exe = bench_native.find_native(self.args.native_build)
            if exe is None:
                return None, (f"no native_perft in {self.args.native_build} (build it with "
                              f"bash scripts/dev-build.sh DIR -DZELTO_BUILD_BENCH=ON)")
            return exe, ""
        build_dir = bench_native.cache_dir()
        progress(f"  building native_perft in {build_dir}")
        return bench_native.build_native(REPO, build_dir)

    def generator_construction(self) -> None:
        import gc

        MoveGenerator = self.zelto.MoveGenerator
        times = []
        for _ in range(self.settings.generator_constructions):
            gc.collect()
            gc.disable()
            start = time.perf_counter_ns()
            generator = MoveGenerator()
            times.append(time.perf_counter_ns() - start)
            gc.enable()
            del generator
        self.rows.append(Row("generator", "MoveGenerator() construction",
                             format_ns(statistics.median(times)), "-", "-", "report it", None,
                             note=f"min {format_ns(min(times))}, {len(times)} constructions",
                             values={"median_ns": statistics.median(times)}))

    def memory(self) -> None:
        count = 10_000
        zelto = memory_probe("zelto", count, self.args.positions, Path(self.zelto.__file__))
        generator_mib = (zelto["generator_kib"] - zelto["baseline_kib"]) / 1024
        boards_kib = zelto["boards_kib"] - zelto["generator_kib"]
        total_mib = (zelto["boards_kib"] - zelto["baseline_kib"]) / 1024
        note = f"baseline (interpreter + import) {zelto['baseline_kib'] / 1024:.1f} MiB"
        if chess is not None:
            peer = memory_probe("python-chess", count, self.args.positions, None)
            peer_mib = (peer["boards_kib"] - peer["baseline_kib"]) / 1024
            note += f"; python-chess, 10,000 boards: {peer_mib:.1f} MiB"
        self.rows.append(Row("memory", "peak RSS: generator + 10,000 boards",
                             f"{total_mib:.1f} MiB", "-", "-", "report it", None,
                             note=f"generator {generator_mib:.1f} MiB, 10,000 boards "
                                  f"{boards_kib / 1024:.1f} MiB "
                                  f"({boards_kib * 1024 / count:.0f} B each); {note}",
                             values={"total_kib": zelto["boards_kib"] - zelto["baseline_kib"],
                                     "generator_kib": zelto["generator_kib"] - zelto["baseline_kib"],
                                     "boards_kib": boards_kib}))


def perft(board: Any, legal: Callable[[Any], list[Any]], depth: int) -> int:
    """Leaves of the legal move tree, counted by the length of the list at the last ply."""
    moves = legal(board)
    if depth == 1:
        return len(moves)
    nodes = 0
    for move in moves:
        board.push(move)
        nodes += perft(board, legal, depth - 1)
        board.pop()
    return nodes


def peer_plane_builders() -> dict[str, Callable[[Any], list[list[bool]]]]:
    """Straightforward ways to turn a python-chess board into the same 12 x 64 booleans."""
    order = [(piece, colour) for colour in (chess.WHITE, chess.BLACK)
             for piece in range(chess.PAWN, chess.KING + 1)]
    squares = range(64)
    bits = [1 << square for square in squares]

    def masks(board: Any) -> list[int]:
        mask = board.pieces_mask
        return [mask(piece, colour) for piece, colour in order]

    def by_shift(board: Any) -> list[list[bool]]:
        return [[bool(m >> s & 1) for s in squares] for m in masks(board)]

    def by_and(board: Any) -> list[list[bool]]:
        return [[m & bit != 0 for bit in bits] for m in masks(board)]

    def by_string(board: Any) -> list[list[bool]]:
        return [[c == "1" for c in f"{m:064b}"[::-1]] for m in masks(board)]

    return {"shift": by_shift, "and": by_and, "string": by_string}


def game_of(board: Any, generator: Any, plies: int) -> list[str]:
    """A reproducible game of `plies` moves chosen at random among the legal ones."""
    for seed in range(100):
        rng = random.Random(seed)
        moves: list[str] = []
        for _ in range(plies):
            legal = generator(board)
            if not legal:
                break
            moves.append(rng.choice(legal))
            board.push(moves[-1])
        for _ in moves:
            board.pop()
        if len(moves) == plies:
            return moves
    raise RuntimeError(f"no game of {plies} plies found")


def memory_probe(side: str, count: int, positions: Path, module: Path | None) -> dict[str, int]:
    env = dict(os.environ)
    if module is not None:  # the same zelto_chess that this process imported
        env["PYTHONPATH"] = os.pathsep.join(
            filter(None, [str(module.parent), env.get("PYTHONPATH", "")]))
    script = Path(__file__).with_name("bench_memory.py")
    result = subprocess.run([sys.executable, str(script), side, str(count), str(positions)],
                            capture_output=True, text=True, env=env, check=True)
    report: dict[str, int] = json.loads(result.stdout)
    return report


def four_fields(fen: str) -> str:
    return " ".join(fen.split()[:4])


def read_fens(path: Path) -> list[str]:
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def progress(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


def header(bench: Bench, args: argparse.Namespace, settings: Settings) -> list[str]:
    try:
        usable = len(os.sched_getaffinity(0))
    except AttributeError:
        usable = os.cpu_count() or 0
    load = " ".join(f"{value:.2f}" for value in os.getloadavg())
    lines = [
        f"python      {platform.python_implementation()} {platform.python_version()} "
        f"({sys.executable})",
        f"machine     {platform.machine()}, {os.cpu_count()} cores ({usable} usable), "
        f"load average {load}",
        f"zelto_chess {bench.zelto.__file__}",
        f"peer        python-chess {chess.__version__}" if chess else f"peer        {HINT_PYTHON_CHESS}",
    ]
    if getattr(bench, "stockfish_name", None):
        lines.append(f"native peer {bench.stockfish_name}")
    lines.append(f"source      {source_state()}")
    lines.append(f"positions   {len(bench.fens)} from {args.positions}")
    lines.append(f"samples     {settings.repetitions} repetitions per line (sides interleaved, "
                 f">= {settings.min_sample_ns / 1e6:g} ms each), "
                 f"{settings.native_repetitions} per native perft; medians shown")
    return lines


def source_state() -> str:
    """The commit of the repository, which native_perft is built from, and whether it is dirty."""
    try:
        commit = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", str(REPO), "status", "--porcelain", "--", "src",
                                "bench/native_perft.cpp", "CMakeLists.txt"],
                               capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return f"{REPO} (not a git checkout)"
    return f"{REPO} at {commit}" + (" with local changes to the sources" if dirty else "")


def table(rows: list[Row]) -> list[str]:
    heads = ("line", "zelto_chess", "peer", "ratio", "per-rep", "target", "met")
    cells = [(row.label, row.ours, row.reference, row.ratio, row.spread, row.target,
              "-" if row.met is None else ("yes" if row.met else "NO")) for row in rows]
    widths = [max(len(str(c[i])) for c in [heads, *cells]) for i in range(len(heads))]
    right = {1, 2, 3, 4}

    def fmt(cell: tuple[str, ...]) -> str:
        return "  ".join(str(c).rjust(w) if i in right else str(c).ljust(w)
                         for i, (c, w) in enumerate(zip(cell, widths))).rstrip()

    out = [fmt(heads), fmt(tuple("-" * w for w in widths))]
    for row, cell in zip(rows, cells):
        out.append(fmt(cell))
        if row.note:
            out.append(f"    {row.note}")
    return out


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Benchmark zelto_chess against python-chess and Stockfish.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="lines:\n" + "\n".join(f"  {name:15} {text}" for name, text in LINES.items()))
    parser.add_argument("--repeat", type=int, metavar="N",
                        help="repetitions per line (default 15, quick 5)")
    parser.add_argument("--native-repeat", type=int, metavar="N",
                        help="repetitions of each native perft (default 5, quick 1)")
    parser.add_argument("--quick", action="store_true", help="a short run, under 30 seconds")
    parser.add_argument("--only", action="append", metavar="LINE",
                        help="run only this line (repeat the option, or separate by commas)")
    parser.add_argument("--native-build", type=Path, metavar="DIR",
                        help="a build folder that holds native_perft (default: build it in "
                             f"{bench_native.cache_dir()})")
    parser.add_argument("--stockfish", metavar="PATH", help="the Stockfish binary")
    parser.add_argument("--positions", type=Path, default=DATA / "bench_positions.fen",
                        help="FEN file, one position a line (default: %(default)s)")
    parser.add_argument("--perft-json", type=Path, default=DATA / "perft.json",
                        help="perft counts of the standard positions (default: %(default)s)")
    parser.add_argument("--json", type=Path, metavar="FILE", help="also write the rows as JSON")
    args = parser.parse_args(argv)
    for value in (args.repeat, args.native_repeat):
        if value is not None and value < 1:
            parser.error("repetitions must be at least 1")
    if args.only:
        args.only = [name.strip() for option in args.only for name in option.split(",")
                     if name.strip()]
        unknown = [name for name in args.only if name not in LINES]
        if unknown:
            parser.error(f"unknown line {', '.join(unknown)} (lines: {', '.join(LINES)})")
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    settings = Settings(
        repetitions=args.repeat or (5 if args.quick else 15),
        native_repetitions=args.native_repeat or (1 if args.quick else 5),
        min_sample_ns=(3e6 if args.quick else 20e6),
        generator_constructions=5 if args.quick else 20)
    try:
        import zelto_chess  # noqa: F401
    except ImportError:
        print("zelto_chess is not importable: pip install . from the repository root, or put a "
              "build on PYTHONPATH (bash scripts/dev-build.sh DIR; PYTHONPATH=DIR)",
              file=sys.stderr)
        return 2
    for path in (args.positions, args.perft_json):
        if not path.is_file():
            print(f"bench.py: {path} not found", file=sys.stderr)
            return 2
    selected = args.only or list(LINES)
    started = time.perf_counter()
    bench = Bench(args, settings)

    def run(line: str, action: Callable[[], None]) -> None:
        progress(f"{line} ...")
        action()

    wanted = [line for line in LINES if line in selected]
    for line in wanted:
        if line in NEEDS_PYTHON_CHESS and chess is None:
            bench.skip(line, HINT_PYTHON_CHESS)
    has_peer = chess is not None
    if "movelist" in wanted or "movelist-floor" in wanted:
        run("movelist", lambda: bench.movelist("movelist" in wanted and has_peer,
                                               "movelist-floor" in wanted))
    if "perft" in wanted and has_peer:
        run("perft", bench.perft)
    if "push-pop" in wanted and has_peer:
        run("push-pop", bench.push_pop)
    if "bitboard" in wanted and has_peer:
        run("bitboard", bench.bitboard)
    if ("board" in wanted or "fen" in wanted) and has_peer:
        run("board/fen", lambda: bench.board_and_fen("board" in wanted, "fen" in wanted))
    if "copy" in wanted and has_peer:
        run("copy", bench.copy)
    if "native" in wanted:
        run("native", bench.native)
    if "generator" in wanted:
        run("generator", bench.generator_construction)
    if "memory" in wanted:
        run("memory", bench.memory)

    order = {line: index for index, line in enumerate(LINES)}
    bench.rows.sort(key=lambda row: order[row.line])
    print("\n".join(header(bench, args, settings)))
    print()
    print("\n".join(table(bench.rows)))
    print()
    print("ratio: python-chess time / ours (higher is better), floor line: ours / floor, "
          "native: our nodes/s / Stockfish's; per-rep: range of the ratio within single "
          "repetitions")
    print(f"total time {time.perf_counter() - started:.0f} s")
    if bench.failed_checks:
        print("the sides disagree:\n  " + "\n  ".join(bench.failed_checks))
    if args.json:
        args.json.write_text(json.dumps({"header": header(bench, args, settings),
                                         "rows": [asdict(row) for row in bench.rows]}, indent=1))
    return 1 if bench.failed_checks else 0


if __name__ == "__main__":
    sys.exit(main())
