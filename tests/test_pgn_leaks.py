"""Nothing of the PGN and SAN calls leaks: Python-level allocations and resident memory stay
flat over many rounds, on the success and error paths (the rows' arrays own their memory)."""

import pytest
from memory_checks import measures_memory, python_allocation_growth, resident_growth
from zelto_rl import Game, read_pgn
from zelto_rl._native import PgnReader, PgnSplitter, pgn_rows

TEXT = (
    b'[Event "x"]\n[WhiteElo "2000"]\n[BlackElo "2100"]\n\n1. e4 {c} e5 (1... c5) '
    b'2. Nf3 Nc6 1-0\n\n1. e4 e5 2. Ke3 *\n\n[FEN "8/8/8/8/8/8/8/8 w - - 0 1"]\n\n1. e4 *\n\n'
)


def round_of_calls():
    arrays, counts = pgn_rows(TEXT, first_game=3, min_elo=1500)
    assert counts["rows"] == len(arrays["action"]) == 4
    assert len(list(read_pgn(TEXT))) == 3
    splitter = PgnSplitter(2)
    assert len(splitter.feed(TEXT) + splitter.close()) == 2
    game = Game()
    assert game.san("g1f3") == "Nf3" and game.push_san("e4") == "e2e4"
    for call in (
        lambda: game.push_san("Qxx"),
        lambda: game.push_san("Ke2e4"),
        lambda: pgn_rows("text"),
        lambda: PgnReader().feed(12),
    ):
        with pytest.raises((TypeError, ValueError)):
            call()


def test_python_allocations_stay_flat():
    assert python_allocation_growth(round_of_calls) < 16 * 1024


@measures_memory
def test_resident_memory_stays_flat():
    assert resident_growth(round_of_calls, rounds=2000) < 2 * 1024 * 1024
