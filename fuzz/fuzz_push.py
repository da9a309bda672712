#!/usr/bin/env python3
"""Fuzz target: arbitrary text into Board.push on the benchmark positions.

The first byte picks a position; the rest holds up to four move texts separated by "\\n",
each decoded like the FEN target's input. Every push is checked against the model: the same
success or the same exception with the same message, and a failed push leaves the position
and its history as they were. A successful push is taken back once at the end and must give
the earlier text back. When a pushed text names a legal move, the generator's answer on the
new position must equal python-chess's.
"""

import sys

import atheris
import common
import model

common.instrument_model("parse_move", "ModelBoard.push_move")

FENS = common.fuzz_fens()
MODELS = [model.ModelBoard.from_fen(fen) for fen in FENS]
ORACLES = [common.oracle_board(fen) for fen in FENS]


def test_one_input(data: bytes) -> None:
    if not data:
        return
    index = data[0] % len(FENS)
    board = common.Board(FENS[index])
    expected = MODELS[index].copy()
    oracle = ORACLES[index]
    for chunk in data[1:].split(b"\n")[:4]:
        text = common.decode(chunk)
        before = board.fen()
        legal_moves = common.check_generator(board, expected, oracle, "before push")
        _, want = common.model_call(lambda: expected.push(text))
        _, error = common.outcome(lambda: board.push(text))
        common.same_failure(want, error, f"push({text!r}) on {before!r}")
        common.check_same(board, expected, f"after push({text!r}) on {before!r}", deep=True)
        parsed, _ = common.model_call(lambda: model.parse_move(text))
        name = model.move_text(*parsed) if parsed else None
        if error is None:
            if oracle is not None and legal_moves is not None and name in legal_moves:
                oracle = oracle.copy(stack=False)
                oracle.push_uci(name)
            else:
                oracle = None
        elif oracle is not None and legal_moves is not None and name in legal_moves:
            raise common.Mismatch(f"legal move {text!r} failed on {before!r}: {error!r}")
    common.check_generator(board, expected, oracle, "after the pushes")
    if expected.history:
        after = board.fen()
        board.pop()
        expected.pop()
        common.check_same(board, expected, f"pop after {after!r}", deep=True)


def main() -> None:
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
