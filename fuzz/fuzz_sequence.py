#!/usr/bin/env python3
"""Fuzz target: arbitrary sequences of calls on a small pool of boards.

The input is read as a program: each operation byte picks one of push (a generated legal move
or arbitrary text), pop, reflect, copy, bitboard, fen, turn, a generator call, a new board
from a benchmark FEN or from arbitrary text, or a call with arguments of the wrong type.
Every board in the pool has a twin in the plain-Python model and a record of whether it was
reached from a valid position by legal moves only; after each operation the board must equal
its twin, failed calls must leave it untouched, and the generator's moves on a board reached
by legal moves must equal python-chess's.
"""

import sys

import atheris
import common
import model

common.instrument_model("parse_move", "ModelBoard.push_move", "ModelBoard.pop")

FENS = common.fuzz_fens()
MAX_OPS = 32
MAX_POOL = 4
TYPE_ERRORS = [
    (
        lambda b: b.push(b"e2e4"),
        "Board.push() argument 'chess_move': 'bytes' object cannot be converted to a Python string",
    ),
    (
        lambda b: b.push(None),
        "Board.push() argument 'chess_move': 'NoneType' object cannot be converted to a Python "
        "string",
    ),
    (lambda b: b.push(), "Board.push() missing required argument 'chess_move' (pos 1)"),
    (lambda b: b.push("e2e4", "e7e5"), "Board.push() takes at most 1 argument (2 given)"),
    (lambda b: b.pop(1), "Board.pop() takes no arguments (1 given)"),
    (lambda b: b.reflect(b), "Board.reflect() takes no arguments (1 given)"),
    (lambda b: b.fen(1), "Board.fen() takes no arguments (1 given)"),
    (lambda b: b.copy(1), "Board.copy() takes no arguments (1 given)"),
    (
        lambda b: common.GENERATOR(5),
        "MoveGenerator.__call__() argument 'board': 'int' object cannot be converted to 'Board'",
    ),
    (
        lambda b: common.GENERATOR(b, b),
        "MoveGenerator.__call__() takes at most 1 argument (2 given)",
    ),
    (
        lambda b: common.GENERATOR(board=b, x=1),
        "'x' is an invalid keyword argument for MoveGenerator.__call__()",
    ),
    (
        lambda b: b.bitboard_from_fen(1),
        "Board.bitboard_from_fen() argument 'fen': 'int' object "
        "cannot be converted to a Python string",
    ),
]


class Entry:
    """A board with its model twin and, while the board was reached from a valid position by
    legal moves only, python-chess's board for the same position (else None). `legal` holds,
    per history level, whether that level was reached that way."""

    def __init__(self, board, twin, oracle):
        self.board, self.twin, self.oracle = board, twin, oracle
        self.legal = [oracle is not None]

    def copy(self):
        other = Entry(self.board.copy(), self.twin.copy(), None)
        other.oracle = self.oracle.copy() if self.oracle is not None else None
        other.legal = list(self.legal)
        return other

    def current_oracle(self):
        return self.oracle if self.legal[-1] else None


BENCH = {fen: (model.ModelBoard.from_fen(fen), common.oracle_board(fen)) for fen in FENS}


def new_entry(text):
    if text in BENCH:
        twin, oracle = BENCH[text]
        twin, expected = twin.copy(), None
        oracle = oracle.copy() if oracle is not None else None
    else:
        twin, expected = common.model_call(lambda: model.ModelBoard.from_fen(text))
        oracle = None
    board, error = common.outcome(lambda: common.Board(text))
    common.same_failure(expected, error, f"Board({text!r})")
    if board is None:
        return None
    common.check_same(board, twin, f"Board({text!r})")
    if text not in BENCH:
        oracle = common.oracle_board(board.fen())
    return Entry(board, twin, oracle)


def failed_call_left_alone(entry, before, history, what):
    if entry.board.fen() != before or common.history_fens(entry.board) != history:
        raise common.Mismatch(f"{what}: failed call changed the board {before!r}")


def push_text(entry, text, what, legal_moves):
    board, twin = entry.board, entry.twin
    before = board.fen()
    history = common.history_fens(board) if len(twin.history) < 16 else None
    _, want = common.model_call(lambda: twin.push(text))
    _, error = common.outcome(lambda: board.push(text))
    common.same_failure(want, error, f"{what}: push({text!r}) on {before!r}")
    if error is None:
        name = model.move_text(*model.parse_move(text))
        legal = entry.legal[-1] and legal_moves is not None and name in legal_moves
        if legal:
            entry.oracle.push_uci(name)
        entry.legal.append(legal)
        common.check_same(board, twin, f"{what}: after push({text!r}) on {before!r}")
    elif history is not None:
        failed_call_left_alone(entry, before, history, f"{what}: push({text!r})")


def run(data):
    fdp = atheris.FuzzedDataProvider(data)
    pool = [new_entry(FENS[fdp.ConsumeIntInRange(0, len(FENS) - 1)])]
    current = 0
    for step in range(MAX_OPS):
        if fdp.remaining_bytes() == 0:
            break
        op = fdp.ConsumeIntInRange(0, 15)
        entry = pool[current]
        board, twin = entry.board, entry.twin
        what = f"step {step} op {op}"
        if op <= 4:
            moves = common.check_generator(board, twin, entry.current_oracle(), what)
            if op == 4:
                text = common.decode(fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 8)))
                push_text(entry, text, what, moves)
            elif moves:
                push_text(entry, moves[fdp.ConsumeIntInRange(0, len(moves) - 1)], what, moves)
        elif op == 5:
            before, history = board.fen(), common.history_fens(board)
            _, want = common.model_call(twin.pop)
            _, error = common.outcome(board.pop)
            common.same_failure(want, error, f"{what}: pop on {before!r}")
            if error is None:
                if entry.legal.pop():
                    entry.oracle.pop()
            else:
                failed_call_left_alone(entry, before, history, f"{what}: pop")
            common.check_same(board, twin, f"{what}: after pop")
        elif op == 6:
            if board.reflect() is not None:
                raise common.Mismatch("reflect() returned a value")
            twin.reflect()
            entry.oracle = entry.oracle.mirror() if entry.legal[-1] else None
            entry.legal = entry.legal[-1:]
            common.check_same(board, twin, f"{what}: after reflect", deep=True)
        elif op == 7:
            if len(pool) < MAX_POOL:
                pool.append(entry.copy())
            else:
                pool[fdp.ConsumeIntInRange(0, MAX_POOL - 1)] = entry.copy()
        elif op == 8:
            if board.bitboard() != common.model_planes(twin):
                raise common.Mismatch(f"{what}: bitboard() of {board.fen()!r}")
        elif op == 9:
            common.check_same(board, twin, what, deep=True)
        elif op == 10:
            common.check_generator(board, twin, entry.current_oracle(), what)
        elif op == 11:
            current = fdp.ConsumeIntInRange(0, len(pool) - 1)
        elif op in (12, 13):
            if op == 12:
                text = FENS[fdp.ConsumeIntInRange(0, len(FENS) - 1)]
            else:
                text = common.decode(fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 80)))
            fresh = new_entry(text)
            if fresh is not None:
                if len(pool) < MAX_POOL:
                    pool.append(fresh)
                    current = len(pool) - 1
                else:
                    pool[current] = fresh
        else:
            call, message = TYPE_ERRORS[fdp.ConsumeIntInRange(0, len(TYPE_ERRORS) - 1)]
            before, history = board.fen(), common.history_fens(board)
            _, error = common.outcome(lambda: call(board))
            if type(error) is not TypeError or str(error) != message:
                raise common.Mismatch(f"{what}: expected TypeError {message!r}, got {error!r}")
            failed_call_left_alone(entry, before, history, what)
    # Every board in the pool still equals its twin, history included.
    for entry in pool:
        common.check_same(entry.board, entry.twin, "end of sequence", deep=True)


def test_one_input(data: bytes) -> None:
    run(data)


def main() -> None:
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
