"""Shared pieces of the fuzz targets: input decoding, outcome checks and the oracles."""

from __future__ import annotations

import json
import os
from collections.abc import Callable
from typing import Any

import atheris  # type: ignore[import-untyped]
import chess
import model
import zelto_chess
from model import Expected, ModelBoard

Board = zelto_chess.Board
GENERATOR = zelto_chess.MoveGenerator()

try:
    Board().pop()
except BaseException as error:  # the fault class is not exported; catch one to learn it
    InternalFault = type(error)

NO_KING_FAULT = "Index out of range: square 64"

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data")

# Beside the perft positions: an en-passant square and a promotion with bare kings.
EXTRA_FENS = [
    "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3",
    "8/P7/8/8/8/8/8/k6K w - -",
]


def fuzz_fens() -> list[str]:
    """The positions the fuzzers start from: the perft positions of tests/data/perft.json, a
    few more, then the benchmark positions of tests/data/bench_positions.fen."""
    with open(os.path.join(DATA, "perft.json"), encoding="utf-8") as f:
        fens = [entry["fen"] for entry in json.load(f)] + EXTRA_FENS
    with open(os.path.join(DATA, "bench_positions.fen"), encoding="utf-8") as f:
        return fens + [line.strip() for line in f if line.strip()]


def decode(data: bytes) -> str:
    """Turns fuzz bytes into text; the first byte picks the decoding."""
    if not data:
        return ""
    mode, body = data[0] % 8, data[1:]
    if mode == 0:
        return body.decode("utf-8", "surrogateescape")
    if mode == 1:
        return (
            body.decode("utf-8", "surrogatepass")
            if _utf8_ok(body)
            else body.decode("utf-8", "replace")
        )
    if mode == 2:
        return body.decode("latin-1")
    if mode == 3:
        body = body[: len(body) & ~1]
        return body.decode("utf-16-le", "surrogatepass")
    if mode == 4:
        body = body[: len(body) & ~3]
        try:
            return body.decode("utf-32-le", "surrogatepass")
        except UnicodeDecodeError:
            return body.decode("utf-32-le", "replace")
    # Plain text most of the time: that is where the structure of FEN and moves lives.
    return body.decode("utf-8", "replace")


def _utf8_ok(body: bytes) -> bool:
    try:
        body.decode("utf-8", "surrogatepass")
        return True
    except UnicodeDecodeError:
        return False


def instrument_model(*names: str) -> None:
    """Gives the fuzzer coverage feedback from the model's readers: their branches mirror the
    extension's. Only these functions are traced, to keep the rest of the checks fast."""
    for name in names:
        owner, _, attr = name.rpartition(".")
        holder = getattr(model, owner) if owner else model
        raw = vars(holder)[attr]
        function = raw.__func__ if isinstance(raw, classmethod) else raw
        atheris.instrument_func(function)


_PLANE_CACHE: dict[int, list[bool]] = {}


def model_planes(twin: ModelBoard) -> list[list[bool]]:
    result = []
    for b in twin.boards:
        cells = _PLANE_CACHE.get(b)
        if cells is None:
            if len(_PLANE_CACHE) > 200000:
                _PLANE_CACHE.clear()
            cells = _PLANE_CACHE[b] = model.plane(b)
        result.append(cells)
    return result


class Mismatch(AssertionError):
    pass


def outcome(call: Callable[[], Any]) -> tuple[Any, BaseException | None]:
    try:
        return call(), None
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as error:
        return None, error


def same_failure(expected: Expected | None, error: BaseException | None, what: str) -> None:
    """Checks that a call failed exactly as the model says, or succeeded when it says so."""
    if expected is None:
        if error is not None:
            raise Mismatch(f"{what}: unexpected {type(error).__name__}: {error!r}")
        return
    if error is None:
        raise Mismatch(f"{what}: expected {expected.kind} {expected.message!r}, got success")
    if expected.kind == "unicode":
        if type(error) is not UnicodeEncodeError:
            raise Mismatch(f"{what}: expected UnicodeEncodeError, got {error!r}")
        return
    wanted = ValueError if expected.kind == "value" else InternalFault
    if type(error) is not wanted or error.args != (expected.message,):
        raise Mismatch(
            f"{what}: expected {wanted.__name__}({expected.message!r}), got "
            f"{type(error).__name__}{error.args!r}"
        )


def model_call(call: Callable[[], Any]) -> tuple[Any, Expected | None]:
    try:
        return call(), None
    except Expected as expected:
        return None, expected


def history_fens(board: Any) -> list[str]:
    """The positions a copy of the board reaches by pop() until pop() fails."""
    probe = board.copy()
    fens: list[str] = []
    while True:
        result, error = outcome(probe.pop)
        if error is not None:
            if type(error) is not InternalFault or error.args != ("Expected a value, found none",):
                raise Mismatch(f"pop on history walk: {error!r}")
            return fens
        fens.append(probe.fen())


def model_history_fens(twin: ModelBoard) -> list[str]:
    probe = twin.copy()
    fens: list[str] = []
    while probe.history:
        probe.pop()
        fens.append(probe.fen())
    return fens


def check_same(board: Any, twin: ModelBoard, what: str, deep: bool = False) -> None:
    fen = board.fen()
    if fen != twin.fen():
        raise Mismatch(f"{what}: fen {fen!r} != model {twin.fen()!r}")
    if board.turn() != twin.turn():
        raise Mismatch(f"{what}: turn {board.turn()!r} != model {twin.turn()!r}")
    if deep:
        if board.bitboard() != model_planes(twin):
            raise Mismatch(f"{what}: bitboard() differs from the model")
        if history_fens(board) != model_history_fens(twin):
            raise Mismatch(
                f"{what}: history {history_fens(board)} != model {model_history_fens(twin)}"
            )


def oracle_board(fen: str) -> chess.Board | None:
    """A python-chess board for a FEN it accepts as a valid position, else None."""
    try:
        board = chess.Board(fen)
    except ValueError:
        return None
    return board if board.is_valid() else None


def castling_squares(flags: int) -> int:
    """The castling rights of a flags word in python-chess's form (the rooks' squares)."""
    rooks = [chess.BB_H1, chess.BB_A1, chess.BB_H8, chess.BB_A8]
    return sum(rook for i, rook in enumerate(rooks) if flags >> (i + 1) & 1)


def check_generator(
    board: Any, twin: ModelBoard, oracle: chess.Board | None, what: str
) -> list[str] | None:
    """Calls the generator and checks the answer; returns the move list, or None on a fault.

    `oracle` is python-chess's board for the same position when it was reached from a valid
    position by legal moves only; the move sets must then be equal.
    """
    before = board.fen()
    moves, error = outcome(lambda: GENERATOR(board))
    check_same(board, twin, f"{what}: board after generator call")
    if error is not None:
        has_king = twin.boards[5 if twin.flags & 1 else 11] != 0
        if has_king or type(error) is not InternalFault or error.args != (NO_KING_FAULT,):
            raise Mismatch(
                f"{what}: generator on {before!r} raised {type(error).__name__}{error.args!r}"
            )
        return None
    if type(moves) is not list or any(type(m) is not str for m in moves):
        raise Mismatch(f"{what}: generator returned {moves!r}")
    if oracle is not None:
        if [
            oracle.pieces_mask(kind, color)
            for color in (chess.WHITE, chess.BLACK)
            for kind in chess.PIECE_TYPES
        ] != twin.boards or (oracle.turn, oracle.castling_rights) != (
            twin.flags & 1 == 1,
            castling_squares(twin.flags),
        ):
            raise Mismatch(f"{what}: {before!r} is not python-chess's {oracle.fen()!r}")
        expected = {m.uci() for m in oracle.legal_moves}
        # Off the legal road a text may repeat (two pieces on one square, or an en-passant
        # flag beside a capture onto the same square); on it, never.
        if set(moves) != expected or len(moves) != len(expected):
            raise Mismatch(
                f"{what}: moves of {before!r} differ from python-chess: "
                f"extra {sorted(set(moves) - expected)}, missing "
                f"{sorted(expected - set(moves))}"
            )
    return moves
