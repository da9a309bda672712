"""The benchmark lines: what each one times on our side, on python-chess's and on the C floor.

The native perft, the generator's construction and the memory line, which run outside this
interleaved loop, are in system_lines.py.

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

import importlib.util
import json
import random
import statistics
import sys
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path
from types import ModuleType
from typing import Any, cast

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
    "scaling": "perft and self-play on 1, 2, 4, ... processes and on local Ray actors",
}
ALIASES = {"movelist-floor": "movelist"}  # the floor is now a column of every line
NEEDS_PYTHON_CHESS = {"perft"}
HINT_PYTHON_CHESS = "python-chess is not installed: pip install chess"
HINT_STOCKFISH = (
    "Stockfish not found: apt-get install stockfish (binary /usr/games/stockfish), "
    "or --stockfish PATH"
)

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
    def __init__(
        self, args: Any, settings: Settings, floor: ModuleType | None, floor_why: str
    ) -> None:
        import zelto_chess

        self.zelto = zelto_chess
        self.args = args
        self.settings = settings
        self.floor, self.floor_why = floor, floor_why
        self.rows: list[Row] = []
        self.failed_checks: list[str] = []
        self.stockfish_name = ""
        self.native_copy = ""  # which copy of the listing functions native_perft ran
        self.perft = load_perft()
        self.fens = read_fens(args.positions)
        self.perft_table = {
            entry["name"]: entry
            for entry in json.loads(args.perft_json.read_text(encoding="utf-8"))
        }
        self.generator = zelto_chess.MoveGenerator()
        self.boards = [zelto_chess.Board(fen) for fen in self.fens]
        self.peer_boards = [chess.Board(fen) for fen in self.fens] if chess else []
        self.move_lists = [self.generator(board) for board in self.boards]
        self.floor_boards: list[Any] = []
        if floor is not None:
            FloorBoard = floor.board_type(sys.getsizeof(zelto_chess.Board()))
            self.floor_boards = [FloorBoard(board.fen()) for board in self.boards]
            for floor_board, board in zip(self.floor_boards, self.boards):
                floor_board.load_masks(
                    tuple(
                        sum(1 << square for square, on in enumerate(plane) if on)
                        for plane in board.bitboard()
                    )
                )

    # ---- helpers shared by the lines

    def check(self, line: str, ok: bool, what: str) -> bool:
        if not ok:
            self.failed_checks.append(f"{line}: {what}")
            progress(f"  CHECK FAILED: {what}")
        return ok

    def sample(self, sides: list[Side], repetitions: int | None = None) -> None:
        measure(sides, repetitions or self.settings.repetitions, self.settings.min_sample_ns)

    def sides(
        self,
        ours: Callable[[], object],
        peer: Callable[[], object] | None,
        floor: Callable[[], object] | None,
        ops: int,
    ) -> list[Side]:
        """Our side, then the floor's and python-chess's where there is one: the floor sits
        next to ours, so that each repetition samples the two back to back."""
        sides = [Side("zelto_chess", ours, ops)]
        if floor is not None and self.floor is not None:
            sides.append(Side("floor", floor, ops))
        if peer is not None and chess is not None:
            sides.append(Side("python-chess", peer, ops))
        return sides

    def add(
        self,
        line: str,
        label: str,
        sides: list[Side],
        speedup_target: float | None,
        floor_target: float | None,
        checked: bool,
        peer: Side | None = None,
    ) -> None:
        """The row of one result: our median, its speed-up over python-chess, its floor ratio."""
        by_name = {side.name: side for side in sides}
        ours = by_name["zelto_chess"]
        peer = peer or by_name.get("python-chess")
        floor = by_name.get("floor")
        row = Row(
            line,
            label,
            format_ns(ours.median_ns),
            checked=checked,
            values={"ours_ns": ours.median_ns},
        )
        notes = []
        if peer is not None:
            row.peer = format_ns(peer.median_ns)
            # Each ratio is the median of the repetitions' own ratios: the speed of a shared
            # machine drifts between repetitions far more than within one.
            row.speedup = statistics.median(paired_ratios(peer, ours))
            row.speedup_range = span(paired_ratios(peer, ours))
            row.speedup_target = speedup_target
            row.values["peer_ns"] = peer.median_ns
        if floor is not None:
            row.floor = format_ns(floor.median_ns)
            row.floor_ratio = statistics.median(paired_ratios(ours, floor))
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

            bad = [
                fen
                for fen, mine, theirs in zip(self.fens, self.move_lists, self.peer_boards)
                if len(set(mine)) != len(mine)
                or set(mine) != {move.uci() for move in theirs.legal_moves}
            ]
            checked = self.check(
                "movelist", not bad, f"move sets differ in {len(bad)} positions, e.g. {bad[:1]}"
            )

        def ours() -> None:
            for board in boards:
                generator(board)

        floor = None
        if self.floor is not None:
            lister, tuples = self.floor.Lister(), [tuple(moves) for moves in self.move_lists]
            checked &= self.check(
                "movelist",
                all(lister(t) == list(t) for t in tuples),
                "the floor's lists differ from the move lists",
            )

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
            checked = self.check(
                "perft",
                counts == (expected, expected),
                f"{name} depth {depth}: counted {counts}, expected {expected}",
            )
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
            peer_calls = [
                (b.push_uci, b.pop, moves) for b, moves in zip(self.peer_boards, self.move_lists)
            ]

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
                checked &= self.check(
                    "bitboard",
                    got == expected,
                    f"python-chess planes by {name} differ from bitboard()",
                )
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
            checked &= self.check(
                "bitboard",
                [b.bitboard() for b in floor_boards] == expected,
                "the floor's planes differ from bitboard()",
            )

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
            checked &= self.check(
                "fen",
                [len(b.fen()) for b in floor_boards] == [len(b.fen()) for b in boards],
                "the floor's texts are not as long as fen()'s",
            )

            def floor() -> None:
                for board in floor_boards:
                    board.fen()

        sides = self.sides(ours, peer, floor, len(self.boards))
        self.sample(sides)
        self.add("fen", "fen() / position", sides, 100, 2.0, checked)

    def fen_texts_agree(self) -> bool:
        if chess is None:
            return True
        bad = [
            fen
            for fen, board, peer_board in zip(self.fens, self.boards, self.peer_boards)
            if board.fen() != four_fields(peer_board.fen(en_passant="fen"))
        ]
        return self.check(
            "board/fen", not bad, f"FEN texts differ in {len(bad)} positions, e.g. {bad[:1]}"
        )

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
        checked = self.check(
            "copy",
            ok and board.fen() == reached,
            "a copy does not carry the position and its 40 moves of history",
        )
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
        self.add("copy", f"copy() with {HISTORY_PLIES} moves of history", sides, 100, 2.0, checked)


def span(ratios: list[float]) -> tuple[float, float]:
    return (min(ratios), max(ratios))


def peer_plane_builders() -> dict[str, Callable[[Any], list[list[bool]]]]:
    """Straightforward ways to turn a python-chess board into the same 12 x 64 booleans."""
    order = [
        (piece, colour)
        for colour in (chess.WHITE, chess.BLACK)
        for piece in range(chess.PAWN, chess.KING + 1)
    ]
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


def four_fields(fen: str) -> str:
    return " ".join(fen.split()[:4])


def read_fens(path: Path) -> list[str]:
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def progress(text: str) -> None:
    print(text, file=sys.stderr, flush=True)
