"""zelto_rl.planes() and planes_batch(): the planes of bitboard() straight into NumPy."""

import numpy as np
import pytest
import zelto_rl
from failing_calls import START_FEN
from zelto_chess import Board
from zelto_rl import planes, planes_batch


def expected(board, side_to_move=False):
    if side_to_move and board.turn() == "black":
        board = board.copy()
        board.reflect()
    return np.array(board.bitboard(), dtype=bool).reshape(12, 8, 8)


@pytest.fixture(scope="module")
def boards(sample_fens):
    return [Board(fen) for fen in sample_fens]


@pytest.mark.parametrize("side_to_move", [False, True])
def test_planes_equal_bitboard_on_every_sample(boards, side_to_move):
    assert any(b.turn() == "black" for b in boards)
    for board in boards:
        fen = board.fen()
        result = planes(board, side_to_move=side_to_move)
        assert result.shape == (12, 8, 8) and result.dtype == np.bool_
        assert result.flags.c_contiguous and result.flags.writeable
        np.testing.assert_array_equal(result, expected(board, side_to_move))
        assert board.fen() == fen  # only read


def test_layout_is_piece_rank_file():
    result = planes(Board())
    assert result[0, 1].all() and not result[0, 0].any()  # white pawns on rank 2
    assert result[5, 0, 4] and result[5].sum() == 1  # white king on e1
    assert result[11, 7, 4] and result[10, 7, 3]  # black king e8, queen d8


def test_side_to_move_mirrors_black_only():
    after_e4 = Board("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3")
    mirrored = planes(after_e4, side_to_move=True)
    assert mirrored[6, 4, 4]  # white's e4 pawn is the opponent's pawn on e5 here
    white_to_move = Board()
    np.testing.assert_array_equal(planes(white_to_move, side_to_move=True), planes(white_to_move))


@pytest.mark.parametrize("dtype", [np.bool_, np.uint8])
def test_out_is_filled_and_returned(boards, dtype):
    out = np.full((12, 8, 8), 7, dtype=dtype)
    assert planes(boards[3], out) is out
    np.testing.assert_array_equal(out, expected(boards[3]).astype(dtype))
    batch = np.zeros((4, 12, 8, 8), dtype=dtype)
    assert planes(boards[5], batch[2], side_to_move=True) is not None
    np.testing.assert_array_equal(batch[2], expected(boards[5], True))
    assert not batch[[0, 1, 3]].any()


@pytest.mark.parametrize("side_to_move", [False, True])
def test_batch_equals_one_by_one(boards, side_to_move):
    result = planes_batch(boards, side_to_move=side_to_move)
    assert result.shape == (len(boards), 12, 8, 8) and result.dtype == np.bool_
    for row, board in zip(result, boards):
        np.testing.assert_array_equal(row, expected(board, side_to_move))
    assert planes_batch(tuple(boards[:3])).shape == (3, 12, 8, 8)
    assert planes_batch([]).shape == (0, 12, 8, 8)


def test_flags_and_out_may_be_numpy_bools_and_none(boards):
    for flag in (np.True_, np.False_):
        np.testing.assert_array_equal(
            planes(boards[1], None, side_to_move=flag), expected(boards[1], bool(flag))
        )
        np.testing.assert_array_equal(
            planes_batch(boards[:2], None, side_to_move=flag)[1], expected(boards[1], bool(flag))
        )


def test_batch_out_may_have_more_rows(boards):
    out = np.zeros((10, 12, 8, 8), dtype=np.uint8)
    view = planes_batch(boards[:4], out)
    assert view.shape == (4, 12, 8, 8) and np.shares_memory(view, out)
    assert not out[4:].any()
    exact = out[:4]
    assert planes_batch(boards[:4], exact) is exact


def read_only():
    array = np.zeros((12, 8, 8), bool)
    array.flags.writeable = False
    return array


NOT_A_BOARD = "planes() argument 'board': 'str' object cannot be converted to 'zelto_chess.Board'"


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (lambda b: planes(START_FEN), TypeError, NOT_A_BOARD),
        (lambda b: planes(), TypeError, "planes() missing required argument 'board' (pos 1)"),
        (
            lambda b: planes(b, None, True),
            TypeError,
            "planes() takes at most 2 positional arguments (3 given)",
        ),
        (
            lambda b: planes(b, side=True),
            TypeError,
            "'side' is an invalid keyword argument for planes()",
        ),
        (
            lambda b: planes(b, board=b),
            TypeError,
            "argument for planes() given by name ('board') and position (1)",
        ),
        (
            lambda b: planes(b, side_to_move=1),
            TypeError,
            "planes() argument 'side_to_move' must be a bool, not 'int'",
        ),
        (
            lambda b: planes(b, [0] * 768),
            TypeError,
            "planes() argument 'out': expected a numpy.ndarray, not 'list'",
        ),
        (
            lambda b: planes(b, np.zeros((12, 8, 8), np.float32)),
            TypeError,
            "planes() argument 'out': dtype must be bool or uint8, not numpy.float32",
        ),
        (
            lambda b: planes(b, np.zeros((12, 64), bool)),
            ValueError,
            "planes() argument 'out': shape must be (12, 8, 8), not (12, 64)",
        ),
        (
            lambda b: planes(b, np.zeros((8, 8, 12), bool).transpose(2, 0, 1)),
            ValueError,
            "planes() argument 'out': the array must be C-contiguous",
        ),
        (
            lambda b: planes(b, read_only()),
            ValueError,
            "planes() argument 'out': the array is read-only",
        ),
        (
            lambda b: planes_batch([b, b], np.zeros((1, 12, 8, 8), bool)),
            ValueError,
            "planes_batch() argument 'out': shape must be (2, 12, 8, 8) or more rows, not "
            "(1, 12, 8, 8)",
        ),
        (
            lambda b: planes_batch([b, "x"]),
            TypeError,
            "planes_batch() argument 'boards': item 1 is a 'str', not a 'zelto_chess.Board'",
        ),
        (
            lambda b: planes_batch(5),
            TypeError,
            "planes_batch() argument 'boards' must be a sequence",
        ),
        (
            lambda b: planes_batch(),
            TypeError,
            "planes_batch() missing required argument 'boards' (pos 1)",
        ),
        (
            lambda b: planes_batch([b], side_to_move="yes"),
            TypeError,
            "planes_batch() argument 'side_to_move' must be a bool, not 'str'",
        ),
        (
            lambda b: planes_batch([b], np.zeros((2, 12, 8, 9), bool)),
            ValueError,
            "planes_batch() argument 'out': shape must be (1, 12, 8, 8) or more rows, not "
            "(2, 12, 8, 9)",
        ),
        (
            lambda b: planes_batch([b], np.zeros((12, 8, 8), bool)),
            ValueError,
            "planes_batch() argument 'out': shape must be (1, 12, 8, 8) or more rows, not "
            "(12, 8, 8)",
        ),
    ],
)
def test_bad_arguments(call, kind, message):
    board = Board()
    with pytest.raises(kind) as info:
        call(board)
    assert str(info.value) == message


def test_failed_call_writes_nothing():
    out = np.full((2, 12, 8, 8), 3, dtype=np.uint8)
    with pytest.raises(TypeError):
        planes_batch([Board(), None], out)
    assert (out == 3).all()


def test_module_surface():
    assert {"Game", "Outcome", "planes", "planes_batch"} <= set(zelto_rl.__all__)
    assert all(hasattr(zelto_rl, name) for name in zelto_rl.__all__)
    assert planes.__text_signature__ == "(board, out=None, *, side_to_move=False)"


# ---- the native module's making: the zelto_chess it finds, a second import, sub-interpreters

MODULE_CHILD = '''
import glob, importlib.util, os, sys, types
import zelto_chess

package = importlib.util.find_spec("zelto_rl").submodule_search_locations[0]
path = glob.glob(os.path.join(package, "_native*.so"))[0]

def load():
    spec = importlib.util.spec_from_file_location("zelto_rl._native", path)
    try:
        return importlib.util.module_from_spec(spec)
    except Exception as error:
        return f"{type(error).__name__}: {error}"

def stand_in(**attributes):
    module = types.ModuleType("zelto_chess")
    module.__dict__.update(attributes)
    return module

# Classes of a Board's size: one whose pop() passes, one that cannot be made.
slots = tuple(f"s{i}" for i in range((zelto_chess.Board.__basicsize__ - 16) // 8))
Passing = type("Board", (), {"__slots__": slots, "pop": lambda self: None})
def refuse(self):
    raise KeyError("no board")
Refusing = type("Board", (), {"__slots__": slots, "__init__": refuse})
for stand in [None, stand_in(), stand_in(Board=len), stand_in(Board=int),
              stand_in(Board=Passing), stand_in(Board=Refusing)]:
    sys.modules["zelto_chess"] = stand
    print(load())
# After the failures the module is made, once: a second import gives the same module.
sys.modules["zelto_chess"] = zelto_chess
native = load()
print(native.Game().fen())
import zelto_rl._native
print(sys.modules["zelto_rl._native"] is native)
import _testcapi
_testcapi.run_in_subinterp(f"""
import importlib.util
spec = importlib.util.spec_from_file_location("zelto_rl._native", {path!r})
try:
    importlib.util.module_from_spec(spec)
except ImportError as error:
    print(error)
""")
'''


def test_module_is_made_once_from_the_zelto_chess_it_was_built_with():
    import os
    import subprocess
    import sys

    pytest.importorskip("_testcapi", reason="needs CPython's _testcapi")
    path = [
        os.path.dirname(os.path.dirname(os.path.abspath(zelto_rl.__file__))),
        os.environ.get("PYTHONPATH"),
    ]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in path if p))
    done = subprocess.run(
        [sys.executable, "-c", MODULE_CHILD], capture_output=True, text=True, env=env, timeout=120
    )
    assert done.returncode == 0, done.stderr
    other = "ImportError: zelto_rl: the zelto_chess found is not the one this module was built with"
    assert done.stdout.splitlines() == [
        "ModuleNotFoundError: import of zelto_chess halted; None in sys.modules",
        "AttributeError: module 'zelto_chess' has no attribute 'Board'",
        other,
        other,
        "ImportError: zelto_rl: zelto_chess's Board().pop() did not fail",
        "KeyError: 'no board'",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "True",
        "zelto_rl does not support sub-interpreters",
    ]


# ---- end of the module's making
