"""Shared fixtures: the fault class, a start board and sample positions; and the check that
the suite tests the build it was pointed at.

The helpers the tests share live in tests/support/ (on the path through pyproject.toml's
pytest `pythonpath`); the names once defined here are imported from there, for tests that
still import them from conftest."""

import contextlib
import importlib.machinery
import importlib.util
import os
from pathlib import Path

import chess
import pytest
import zelto_chess
from failing_calls import ABSENT, START_FEN  # noqa: F401 - see the docstring
from oracles import LETTERS, oracle_fen, oracle_masks, plane_masks, random_games  # noqa: F401
from type_checks import mypy_env  # noqa: F401
from zelto_chess import Board


def pytest_report_header(config):
    return f"zelto_chess: {zelto_chess.__file__}"


def pytest_configure(config):
    """Stops the run when PYTHONPATH names a build but another zelto_chess was imported: an
    editable install's finder takes precedence over PYTHONPATH, and the run would silently
    test that install instead."""
    imported = Path(zelto_chess.__file__).resolve().parent
    builds = [
        Path(entry).resolve()
        for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep)
        if entry
        and any(
            (Path(entry) / f"zelto_chess{suffix}").exists()
            for suffix in importlib.machinery.EXTENSION_SUFFIXES
        )
    ]
    if builds and imported not in builds:
        pytest.exit(
            f"PYTHONPATH names the build in {builds[0]}, but zelto_chess was imported "
            f"from {zelto_chess.__file__} (an editable install takes precedence over "
            "PYTHONPATH: use another environment, or pip uninstall zelto_chess)",
            returncode=4,
        )


@pytest.fixture(scope="session")
def internal_fault():
    """The InternalFault class, which the module does not export: caught from a fault."""
    try:
        Board().pop()
    except BaseException as caught:  # noqa: B036 - the class derives from BaseException
        return type(caught)
    raise AssertionError("pop() on a new board did not fail")


@pytest.fixture(scope="session")
def fault(internal_fault):
    """fault(message): a context expecting InternalFault with exactly that one argument."""

    @contextlib.contextmanager
    def expect(message):
        with pytest.raises(internal_fault) as info:
            yield info
        assert type(info.value) is internal_fault
        assert info.value.args == (message,)

    return expect


@pytest.fixture
def start():
    return Board()


@pytest.fixture(scope="session")
def sample_fens():
    """Positions from seeded random games: castling, en passant, captures and promotions."""
    fens = []
    for moves in random_games(seed=2024, games=40, plies=160):
        board = chess.Board()
        for ply, move in enumerate(moves):
            board.push_uci(move)
            if ply % 7 == 0 or board.ep_square is not None or move[4:]:
                fens.append(oracle_fen(board))
    return fens
