#!/usr/bin/env python3
"""Fuzz target: arbitrary text into Board(...) and Board.bitboard_from_fen(...).

Each input is decoded to text (the first byte picks the decoding, lone surrogates included)
and checked against the plain-Python model of the FEN reader and writer: the same success or
the same exception with the same message, the same position, and a written FEN that reads
back to itself.
"""

import sys

import atheris
import common
import model

common.instrument_model("fields_of", "pieces_from_fen", "ModelBoard.from_fen")


def check_text(text: str, by_keyword: bool) -> None:
    expected_board, expected = common.model_call(lambda: model.ModelBoard.from_fen(text))
    board, error = common.outcome(
        (lambda: common.Board(fen=text)) if by_keyword else (lambda: common.Board(text))
    )
    common.same_failure(expected, error, f"Board({text!r})")
    if board is not None:
        if type(board) is not common.Board:
            raise common.Mismatch(f"Board({text!r}) returned {board!r}")
        common.check_same(board, expected_board, f"Board({text!r})", deep=True)
        # The written text reads back to itself; to the same bitboards too, unless some
        # square was named twice (the text then shows the piece with the lowest index).
        written = board.fen()
        again = common.Board(written)
        overlap = expected_board.has_shared_square()
        if again.fen() != written or (not overlap and again.bitboard() != board.bitboard()):
            raise common.Mismatch(f"fen {written!r} of {text!r} does not read back to itself")

    expected_boards, expected = common.model_call(lambda: model.pieces_from_fen(text))
    planes, error = common.outcome(lambda: common.Board.bitboard_from_fen(text))
    common.same_failure(expected, error, f"bitboard_from_fen({text!r})")
    if planes is not None and planes != model.planes(expected_boards):
        raise common.Mismatch(f"bitboard_from_fen({text!r}) differs from the model")


def test_one_input(data: bytes) -> None:
    by_keyword = bool(data[:1]) and data[0] & 0x80 != 0
    check_text(common.decode(data), by_keyword)


def main() -> None:
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
