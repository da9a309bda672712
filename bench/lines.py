"""The benchmark lines: what each one times on our side, on python-chess's and on the C floor.

Every line first checks once that the sides compute the same thing, then samples all of its
sides in one interleaved run (bench_timing.measure) and hands one Row per result to the report.

Each side is timed in its fastest form. python-chess's bound methods are looked up before the
timed loop (its methods are Python functions: a call through a ready bound method saves the
lookup). Our methods and the floor's are C functions, which CPython calls fastest when written
`board.fen()` in the loop: the method is called directly with its object, while calling a ready
bound method object goes through one more step (10-15 ns more a call on 3.11). Ours and the
floor always use the same form, so that their ratio holds the same call cost on both sides.
"""

from __future__ import annotations

import gc
import importlib.util
import json
import os
import random
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from types import ModuleType
from typing import Any, Callable, cast

import bench_native
from bench_timing import Side, format_ns, measure, paired_ratios
from report import Row

try:
    import chess
except ImportError:  # python-chess columns are left empty with a hint
    chess = None  # type: ignore[assignment]

REPO = Path(__file__).resolve().parent.parent
DATA = REPO / "tests" / "data"
START_NAME, KIWIPETE_NAME, POSITION3_NAME = "start position", "Kiwipete", "position 3"

LINES = {
    "movelist": "legal move list g(board), per position",
    "perft": "perft through the Python API (start depth 5, Kiwipete depth 3)",
    "push-pop": "push(uci) + pop(), per move",
    "bitboard": "bitboard(), per position",
    "board": "Board(fen), per position",
    "fen": "fen(), per position",
    "copy": "copy() of a board with 40 moves of history",
    "native": "native perft of the C++ core, listing and counting, vs Stockfish go perft",
    "generator": "MoveGenerator() construction",
    "memory": "peak RSS of one generator and of 10,000 boards",
}
ALIASES = {"movelist-floor": "movelist"}  # the floor is now a column of every line
NEEDS_PYTHON_CHESS = {"perft"}
HINT_PYTHON_CHESS = "python-chess is not installed: pip install chess"
HINT_STOCKFISH = ("Stockfish not found: apt-get install stockfish (binary /usr/games/stockfish), "
                  "or --stockfish PATH")

# (position, depth, target ratio to python-chess) of the perft through the Python API
PERFT_RUNS = ((START_NAME, 5, 90.0), (KIWIPETE_NAME, 3, 75.0))
# (position, depth, target ratio to Stockfish) of the listing native perft
NATIVE_RUNS = ((START_NAME, 6, 1.65), (KIWIPETE_NAME, 5, 1.65), (POSITION3_NAME, 7, 2.0))
HISTORY_PLIES = 40

Perft = Callable[[Any, Callable[[Any], list[Any]], int], int]


def load_perft() -> Perft:
    """The perft of examples/perft.py, imported by path: one perft for the example and the bench.

    It takes any board with push/pop and any callable generator(board) -> list, so the same
    function runs on python-chess with `lambda board: list(board.legal_moves)`.
    """
    path = REPO / "examples" / "perft.py"
    spec = importlib.util.spec_from_file_location("zelto_example_perft", path)
    if spec is None or spec.loader is None:
        raise ImportError(f"cannot load {path}")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return cast(Perft, module.perft)


@dataclass
class Settings:
    repetitions: int
    perft_repetitions: int
    native_repetitions: int
    min_sample_ns: float
    generator_constructions: int


class Bench:
    def __init__(self, args: Any, settings: Settings, floor: ModuleType | None,
                 floor_why: str) -> None:
        import zelto_chess

        self.zelto = zelto_chess
        self.args = args
        self.settings = settings
        self.floor, self.floor_why = floor, floor_why
        self.rows: list[Row] = []
        self.failed_checks: list[str] = []
        self.stockfish_name = ""
        self.perft = load_perft()
        self.fens = read_fens(args.positions)
        self.perft_table = {entry["name"]: entry for entry in json.loads(
            args.perft_json.read_text(encoding="utf-8"))}
        self.generator = zelto_chess.MoveGenerator()
        self.boards = [zelto_chess.Board(fen) for fen in self.fens]
        self.peer_boards = [chess.Board(fen) for fen in self.fens] if chess else []
        self.move_lists = [self.generator(board) for board in self.boards]
        self.floor_boards: list[Any] = []
        if floor is not None:
            FloorBoard = floor.board_type(sys.getsizeof(zelto_chess.Board()))
            self.floor_boards = [FloorBoard(board.fen()) for board in self.boards]
            for floor_board, board in zip(self.floor_boards, self.boards):
                floor_board.load_masks(tuple(sum(1 << square for square, on in enumerate(plane)
                                                 if on) for plane in board.bitboard()))

    # ---- helpers shared by the lines

    def check(self, line: str, ok: bool, what: str) -> bool:
        if not ok:
            self.failed_checks.append(f"{line}: {what}")
            progress(f"  CHECK FAILED: {what}")
        return ok

    def sample(self, sides: list[Side], repetitions: int | None = None) -> None:
        measure(sides, repetitions or self.settings.repetitions, self.settings.min_sample_ns)

    def sides(self, ours: Callable[[], object], peer: Callable[[], object] | None,
              floor: Callable[[], object] | None, ops: int) -> list[Side]:
        """Our side, then python-chess's and the floor's where there is one."""
        sides = [Side("zelto_chess", ours, ops)]
        if peer is not None and chess is not None:
            sides.append(Side("python-chess", peer, ops))
        if floor is not None and self.floor is not None:
            sides.append(Side("floor", floor, ops))
        return sides

    def add(self, line: str, label: str, sides: list[Side], speedup_target: float | None,
            floor_target: float | None, checked: bool, peer: Side | None = None) -> None:
        """The row of one result: our median, its speed-up over python-chess, its floor ratio."""
        by_name = {side.name: side for side in sides}
        ours = by_name["zelto_chess"]
        peer = peer or by_name.get("python-chess")
        floor = by_name.get("floor")
        row = Row(line, label, format_ns(ours.median_ns), checked=checked,
                  values={"ours_ns": ours.median_ns})
        notes = []
        if peer is not None:
            row.peer = format_ns(peer.median_ns)
            row.speedup = peer.median_ns / ours.median_ns
            row.speedup_range = span(paired_ratios(peer, ours))
            row.speedup_target = speedup_target
            row.values["peer_ns"] = peer.median_ns
        if floor is not None:
            row.floor = format_ns(floor.median_ns)
            row.floor_ratio = ours.median_ns / floor.median_ns
            row.floor_range = span(paired_ratios(ours, floor))
            row.floor_target = floor_target
            row.values["floor_ns"] = floor.median_ns
        elif floor_target is not None and not self.args.no_floor:
            notes.append("no floor column: the C floor could not be built, see the header")
        if not checked:
            notes.append("sides disagree, see below")
        row.note = "; ".join(notes)
        self.rows.append(row)

    def skip(self, line: str, why: str, label: str | None = None) -> None:
        self.rows.append(Row(line, label or line, "-", note=f"skipped: {why}"))

    # ---- the lines

    def movelist(self) -> None:
        generator, boards = self.generator, self.boards
        checked = True
        peer = None
        if chess is not None:
            uci = chess.Move.uci
            generate = [board.generate_legal_moves for board in self.peer_boards]

            def peer() -> None:
                for legal in generate:
                    list(map(uci, legal()))

            bad = [fen for fen, mine, theirs in zip(self.fens, self.move_lists, self.peer_boards)
                   if len(set(mine)) != len(mine)
                   or set(mine) != {move.uci() for move in theirs.legal_moves}]
            checked = self.check("movelist", not bad,
                                 f"move sets differ in {len(bad)} positions, e.g. {bad[:1]}")

        def ours() -> None:
            for board in boards:
                generator(board)

        floor = None
        if self.floor is not None:
            lister, tuples = self.floor.Lister(), [tuple(moves) for moves in self.move_lists]
            checked &= self.check("movelist", all(lister(t) == list(t) for t in tuples),
                                  "the floor's lists differ from the move lists")

            def floor() -> None:
                for strings in tuples:
                    lister(strings)

        sides = self.sides(ours, peer, floor, len(boards))
        self.sample(sides)
        self.add("movelist", "g(board) legal move list / position", sides, 150, 1.5, checked)

    def perft_api(self) -> None:
        perft, generator = self.perft, self.generator

        def peer_legal(board: Any) -> list[Any]:
            return list(board.legal_moves)

        for name, depth, target in PERFT_RUNS:
            entry = self.perft_table[name]
            fen, expected = entry["fen"], entry["perft"][str(depth)]
            board, peer_board = self.zelto.Board(fen), chess.Board(fen)

            def ours() -> int:
                return perft(board, generator, depth)

            def peer() -> int:
                return perft(peer_board, peer_legal, depth)

            counts = (ours(), peer())
            checked = self.check("perft", counts == (expected, expected),
                                 f"{name} depth {depth}: counted {counts}, expected {expected}")
            sides = self.sides(ours, peer, None, 1)
            self.sample(sides, self.settings.perft_repetitions)
            self.add("perft", f"perft {name} depth {depth}", sides, target, None, checked)

    def push_pop(self) -> None:
        moves_total = sum(len(moves) for moves in self.move_lists)
        checked = True
        peer = None
        if chess is not None:
            bad = []
            for board, peer_board, moves in zip(self.boards, self.peer_boards, self.move_lists):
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
            peer_calls = [(b.push_uci, b.pop, moves)
                          for b, moves in zip(self.peer_boards, self.move_lists)]

            def peer() -> None:
                for push, pop, moves in peer_calls:
                    for move in moves:
                        push(move)
                        pop()

        ours_pairs = list(zip(self.boards, self.move_lists))

        def ours() -> None:
            for board, moves in ours_pairs:
                for move in moves:
                    board.push(move)
                    board.pop()

        floor = None
        if self.floor is not None:
            floor_pairs = list(zip(self.floor_boards, self.move_lists))

            def floor() -> None:
                for board, moves in floor_pairs:
                    for move in moves:
                        board.push(move)
                        board.pop()

        sides = self.sides(ours, peer, floor, moves_total)
        self.sample(sides)
        self.add("push-pop", "push(uci) + pop() / move", sides, 100, 1.5, checked)

    def bitboard(self) -> None:
        expected = [board.bitboard() for board in self.boards]
        checked = True
        ways: dict[str, Callable[[Any], list[list[bool]]]] = {}
        if chess is not None:
            ways = peer_plane_builders()
            for name, build in ways.items():
                got = [build(peer_board) for peer_board in self.peer_boards]
                checked &= self.check("bitboard", got == expected,
                                      f"python-chess planes by {name} differ from bitboard()")
        boards = self.boards

        def ours() -> None:
            for board in boards:
                board.bitboard()

        def peer_batch(build: Callable[[Any], list[list[bool]]]) -> Callable[[], None]:
            def batch() -> None:
                for peer_board in peer_boards:
                    build(peer_board)
            return batch

        peer_boards = self.peer_boards
        floor = None
        if self.floor is not None:
            floor_boards = self.floor_boards
            checked &= self.check("bitboard", [b.bitboard() for b in floor_boards] == expected,
                                  "the floor's planes differ from bitboard()")

            def floor() -> None:
                for board in floor_boards:
                    board.bitboard()

        sides = self.sides(ours, None, floor, len(self.boards))
        sides += [Side(name, peer_batch(build), len(self.boards)) for name, build in ways.items()]
        self.sample(sides)
        peers = [side for side in sides if side.name in ways]
        fastest = min(peers, key=lambda side: side.median_ns) if peers else None
        label = "bitboard() / position" + (f" (python-chess: {fastest.name})" if fastest else "")
        self.add("bitboard", label, sides, None, 1.15, checked, peer=fastest)

    def board_new(self) -> None:
        Board, fens = self.zelto.Board, self.fens
        checked = self.fen_texts_agree()
        PeerBoard = chess.Board if chess is not None else None

        def ours() -> None:
            for fen in fens:
                Board(fen)

        def peer() -> None:
            for fen in fens:
                PeerBoard(fen)

        floor = None
        if self.floor is not None:
            FloorBoard = self.floor.board_type(sys.getsizeof(Board()))

            def floor() -> None:
                for fen in fens:
                    FloorBoard(fen)

        sides = self.sides(ours, peer, floor, len(fens))
        self.sample(sides)
        self.add("board", "Board(fen) / position", sides, 100, 2.0, checked)

    def fen(self) -> None:
        checked = self.fen_texts_agree()
        boards = self.boards
        peer_calls = [board.fen for board in self.peer_boards]

        def ours() -> None:
            for board in boards:
                board.fen()

        def peer() -> None:
            for fen in peer_calls:
                fen()

        floor = None
        if self.floor is not None:
            floor_boards = self.floor_boards
            checked &= self.check("fen", [len(b.fen()) for b in floor_boards] ==
                                  [len(b.fen()) for b in boards],
                                  "the floor's texts are not as long as fen()'s")

            def floor() -> None:
                for board in floor_boards:
                    board.fen()

        sides = self.sides(ours, peer, floor, len(self.boards))
        self.sample(sides)
        self.add("fen", "fen() / position", sides, 100, 2.0, checked)

    def fen_texts_agree(self) -> bool:
        if chess is None:
            return True
        bad = [fen for fen, board, peer_board in zip(self.fens, self.boards, self.peer_boards)
               if board.fen() != four_fields(peer_board.fen(en_passant="fen"))]
        return self.check("board/fen", not bad,
                          f"FEN texts differ in {len(bad)} positions, e.g. {bad[:1]}")

    def copy(self) -> None:
        moves = game_of(self.zelto.Board(), self.generator, HISTORY_PLIES)
        board = self.zelto.Board()
        for move in moves:
            board.push(move)
        initial, reached = self.zelto.Board().fen(), board.fen()
        originals: list[Any] = [board]
        peer = None
        if chess is not None:
            peer_board = chess.Board()
            for move in moves:
                peer_board.push_uci(move)
            originals.append(peer_board)
            peer_copy = peer_board.copy
        ok = len(moves) == HISTORY_PLIES
        ok &= chess is None or reached == four_fields(peer_board.fen(en_passant="fen"))
        for original in originals:
            copied = original.copy()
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

        if chess is not None:
            def peer() -> None:
                for _ in range(per_batch):
                    peer_copy()

        floor = None
        if self.floor is not None:
            floor_board = self.floor.board_type(sys.getsizeof(board))(reached)

            def floor() -> None:
                for _ in range(per_batch):
                    floor_board.copy()

        sides = self.sides(ours, peer, floor, per_batch)
        self.sample(sides)
        self.add("copy", f"copy() with {HISTORY_PLIES} moves of history", sides, 100, 2.0,
                 checked)

    def native(self) -> None:
        exe, why = self.native_executable()
        stockfish_path = bench_native.find_stockfish(self.args.stockfish)
        if exe is None or stockfish_path is None:
            self.skip("native", why if exe is None else HINT_STOCKFISH, "native perft")
            return
        progress(f"  native_perft: {exe}")
        modes = bench_native.probe_modes(exe)
        stockfish = bench_native.Stockfish(stockfish_path)
        self.stockfish_name = stockfish.name
        try:
            for name, depth, target in NATIVE_RUNS:
                self.native_position(exe, modes, stockfish, name, depth, target)
        finally:
            stockfish.close()

    def native_position(self, exe: Path, modes: bench_native.Modes,
                        stockfish: bench_native.Stockfish, name: str, depth: int,
                        target: float) -> None:
        entry = self.perft_table[name]
        fen, expected = entry["fen"], entry["perft"][str(depth)]
        runs: dict[str, list[bench_native.PerftRun]] = {"stockfish": []}
        turns: list[Callable[[], None]] = []
        for mode in bench_native.MODES:
            flags = modes[mode]
            if flags is not None:
                runs[mode] = []
                turns.append(native_turn(runs[mode], exe, fen, depth, mode, flags))
        turns.append(lambda: runs["stockfish"].append(stockfish.perft(fen, depth)))
        for repetition in range(self.settings.native_repetitions):
            for turn in turns if repetition % 2 == 0 else turns[::-1]:
                turn()
        peer_runs = runs["stockfish"]
        peer_nps = statistics.median(run.nps for run in peer_runs)
        for mode in bench_native.MODES:
            label = (f"native perft (listing) {name} depth {depth}" if mode == "listing" else
                     f"native perft (counting, bulk last ply) {name} depth {depth}")
            if mode not in runs:
                self.rows.append(Row("native", label, "-", peer_name="Stockfish",
                                     speedup_target=target if mode == "listing" else None,
                                     shortcut=mode == "counting", note=f"skipped: {modes.why}"))
                continue
            ours_runs = runs[mode]
            counts = {run.nodes for run in ours_runs + peer_runs}
            checked = self.check("native", counts == {expected},
                                 f"{name} depth {depth} ({mode}): counted {counts}, "
                                 f"expected {expected}")
            ours_nps = statistics.median(run.nps for run in ours_runs)
            ratio = ours_nps / peer_nps
            row = Row("native", label, f"{ours_nps / 1e6:.1f} Mnps",
                      peer=f"{peer_nps / 1e6:.1f} Mnps", speedup=ratio,
                      speedup_range=span([a.nps / b.nps for a, b in zip(ours_runs, peer_runs)]),
                      speedup_target=target if mode == "listing" else None,
                      checked=checked, peer_name="Stockfish", shortcut=mode == "counting",
                      values={"ours_nps": ours_nps, "peer_nps": peer_nps})
            if mode == "counting":
                row.note = ("a shortcut: counts the last ply without listing it, which "
                            "go perft does not do; not a move-generation speed")
            if not checked:
                row.note = "node counts disagree, see below"
            self.rows.append(row)

    def native_executable(self) -> tuple[Path | None, str]:
        if self.args.native_build:
            exe = bench_native.find_native(self.args.native_build)
            if exe is None:
                return None, (f"no native_perft in {self.args.native_build} (build it with "
                              f"bash scripts/dev-build.sh DIR -DZELTO_BUILD_BENCH=ON)")
            return exe, ""
        build_dir = bench_native.cache_dir(REPO)
        progress(f"  building native_perft in {build_dir}")
        return bench_native.build_native(REPO, build_dir)

    def generator_construction(self) -> None:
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
        median = statistics.median(times)
        self.rows.append(Row("generator", "MoveGenerator() construction", format_ns(median),
                             note=f"min {format_ns(min(times))}, {len(times)} constructions",
                             values={"median_ns": median}))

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
                             f"{total_mib:.1f} MiB",
                             note=f"generator {generator_mib:.1f} MiB, 10,000 boards "
                                  f"{boards_kib / 1024:.1f} MiB "
                                  f"({boards_kib * 1024 / count:.0f} B each); {note}",
                             values={"total_kib": zelto["boards_kib"] - zelto["baseline_kib"],
                                     "generator_kib": zelto["generator_kib"]
                                     - zelto["baseline_kib"],
                                     "boards_kib": boards_kib}))


def native_turn(runs: list[bench_native.PerftRun], exe: Path, fen: str, depth: int, mode: str,
                flags: list[str]) -> Callable[[], None]:
    return lambda: runs.append(bench_native.run_native(exe, fen, depth, mode, flags))


def span(ratios: list[float]) -> tuple[float, float]:
    return (min(ratios), max(ratios))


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
