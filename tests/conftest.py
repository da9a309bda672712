"""Shared fixtures: the fault class, a start board and helpers to read planes and games; and
the check that the suite tests the build it was pointed at."""

import contextlib
import importlib.machinery
import importlib.util
import os
import random
import site
from pathlib import Path

import chess
import pytest
import zelto_chess
from failing_calls import ABSENT, START_FEN  # noqa: F401 - shared with the tests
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


# Piece letters by piece index, as in FEN.
LETTERS = "PNBRQKpnbrqk"


def plane_masks(planes):
    """The twelve planes of bitboard() as twelve integers, bit j for square j."""
    return [sum(1 << j for j, cell in enumerate(plane) if cell) for plane in planes]


def oracle_masks(board: chess.Board):
    """The same twelve integers taken from a python-chess board."""
    return [
        int(board.pieces_mask(kind, colour))
        for colour in (chess.WHITE, chess.BLACK)
        for kind in (chess.PAWN, chess.KNIGHT, chess.BISHOP, chess.ROOK, chess.QUEEN, chess.KING)
    ]


def oracle_fen(board: chess.Board):
    """Four-field FEN as our writer produces it: the en-passant square after every double push."""
    return board.epd(en_passant="fen")


def random_games(seed, games, plies):
    """Random legal games as lists of moves in coordinate notation."""
    rng = random.Random(seed)
    result = []
    for _ in range(games):
        board = chess.Board()
        moves = []
        while len(moves) < plies and not board.is_game_over(claim_draw=False):
            move = rng.choice(list(board.legal_moves))
            moves.append(move.uci())
            board.push(move)
        result.append(moves)
    return result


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


def mypy_env():
    """The environment for a mypy run over code that imports the module under test, or a skip
    when mypy is not installed."""
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    env = dict(os.environ)
    module_dir = Path(zelto_chess.__file__).resolve().parent
    site_dirs = {Path(p).resolve() for p in [*site.getsitepackages(), site.getusersitepackages()]}
    if module_dir not in site_dirs:
        # A development build (scripts/dev-build.sh) keeps the stubs beside the module; an
        # installed package must be found by mypy on its own.
        env["MYPYPATH"] = str(module_dir)
    return env
