"""The catalogue of failing calls: every way a call into the module can fail, with the
exception and message it must raise.

One table, read by tests/test_errors.py (type and message), tests/test_failed_calls.py (the
board is left as it was), tests/test_leaks.py (nothing leaks on the error paths) and the
valgrind workload in .ci/. It imports nothing but zelto_chess, so that it also serves outside
pytest.

Each case is (id, setup, call, kind, message). `setup` is the board the call gets: a FEN and
the moves pushed on it ("reflect" reflects instead). `call(board, generator)` must fail; calls
that build a board of their own must leave the given one alone too. `kind` is TypeError,
UnicodeEncodeError, ValueError or FAULT (the module's InternalFault, which it does not
export); `message` is `str(error)`, or None for UnicodeEncodeError, whose text is the
interpreter's.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any, NamedTuple

from zelto_chess import Board, MoveGenerator

START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"
ABSENT = "Expected a value, found none"
FAULT = "InternalFault"

LENGTH = (
    "Invalid chess move: Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: "
)
PROMOTION = "Invalid chess move: Unsupported promotion type"
FEWER = "Index out of range: move text has fewer than four characters"
NO_KING = "Index out of range: square 64"

# Boards with a few moves on their history, so that a call that touched the history shows.
START = (START_FEN, ())
OPENING = (START_FEN, ("e2e4", "c7c5", "g1f3"))
WHITE_PROMOTION = ("7k/P7/8/8/8/8/8/7K w - -", ("h1g1", "h8g8"))
BLACK_PROMOTION = ("7k/8/8/8/8/8/p7/7K b - -", ("h8g8", "h1g1"))
NO_WHITE_KING = ("8/8/8/8/8/8/8/R6k w - -", ("a1a2", "h1h2", "a2a1", "h2h1"))
REFLECTED = ("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", ("e1g1", "reflect"))

NO_PARAMETERS = ["fen", "pop", "bitboard", "turn", "reflect", "copy"]


class Failure(NamedTuple):
    id: str
    setup: tuple[str, tuple[str, ...]]
    call: Callable[[Board, MoveGenerator], Any]
    kind: type[BaseException] | str
    message: str | None


def _new_board_text(kind: str) -> str:
    return f"Board.__new__() argument 'fen': '{kind}' object cannot be converted to a Python string"


def _planes_text(kind: str) -> str:
    return (
        f"Board.bitboard_from_fen() argument 'fen': '{kind}' object cannot be converted to "
        "a Python string"
    )


def _push_text(kind: str) -> str:
    return f"Board.push() argument 'chess_move': '{kind}' object cannot be converted to a Python string"


def _call_text(kind: str) -> str:
    return (
        f"MoveGenerator.__call__() argument 'board': '{kind}' object cannot be converted to 'Board'"
    )


ARGUMENT_ERRORS = [
    # Binding: counts, unknown keywords, duplicates, missing arguments.
    ("new-two", lambda b, g: Board(1, 2), "Board.__new__() takes at most 1 argument (2 given)"),
    (
        "new-two-texts",
        lambda b, g: Board(START_FEN, START_FEN),
        "Board.__new__() takes at most 1 argument (2 given)",
    ),
    (
        "new-unknown",
        lambda b, g: Board(foo=1),
        "'foo' is an invalid keyword argument for Board.__new__()",
    ),
    (
        "new-unknown-after-position",
        lambda b, g: Board(START_FEN, foo=1),
        "'foo' is an invalid keyword argument for Board.__new__()",
    ),
    (
        "new-twice",
        lambda b, g: Board("x", fen="y"),
        "argument for Board.__new__() given by name ('fen') and position (1)",
    ),
    (
        "push-missing",
        lambda b, g: b.push(),
        "Board.push() missing required argument 'chess_move' (pos 1)",
    ),
    (
        "push-two",
        lambda b, g: b.push("e7e5", "e7e6"),
        "Board.push() takes at most 1 argument (2 given)",
    ),
    (
        "push-unknown",
        lambda b, g: b.push(move="e7e5"),
        "'move' is an invalid keyword argument for Board.push()",
    ),
    (
        "push-unknown-after-keyword",
        lambda b, g: b.push(chess_move="e7e5", x=1),
        "'x' is an invalid keyword argument for Board.push()",
    ),
    (
        "push-twice",
        lambda b, g: b.push("e7e5", chess_move="e7e5"),
        "argument for Board.push() given by name ('chess_move') and position (1)",
    ),
    (
        "planes-missing",
        lambda b, g: Board.bitboard_from_fen(),
        "Board.bitboard_from_fen() missing required argument 'fen' (pos 1)",
    ),
    (
        "planes-missing-on-instance",
        lambda b, g: b.bitboard_from_fen(),
        "Board.bitboard_from_fen() missing required argument 'fen' (pos 1)",
    ),
    (
        "planes-two",
        lambda b, g: Board.bitboard_from_fen("8", "8"),
        "Board.bitboard_from_fen() takes at most 1 argument (2 given)",
    ),
    (
        "planes-unknown",
        lambda b, g: b.bitboard_from_fen(text="8"),
        "'text' is an invalid keyword argument for Board.bitboard_from_fen()",
    ),
    (
        "planes-twice",
        lambda b, g: Board.bitboard_from_fen("8", fen="8"),
        "argument for Board.bitboard_from_fen() given by name ('fen') and position (1)",
    ),
    (
        "call-missing",
        lambda b, g: g(),
        "MoveGenerator.__call__() missing required argument 'board' (pos 1)",
    ),
    (
        "call-two",
        lambda b, g: g(b, b),
        "MoveGenerator.__call__() takes at most 1 argument (2 given)",
    ),
    (
        "call-unknown",
        lambda b, g: g(position=b),
        "'position' is an invalid keyword argument for MoveGenerator.__call__()",
    ),
    (
        "call-unknown-after-keyword",
        lambda b, g: g(board=b, x=1),
        "'x' is an invalid keyword argument for MoveGenerator.__call__()",
    ),
    (
        "call-twice",
        lambda b, g: g(b, board=b),
        "argument for MoveGenerator.__call__() given by name ('board') and position (1)",
    ),
    # The count given includes the keywords, in either calling convention.
    (
        "new-two-and-keyword",
        lambda b, g: Board(START_FEN, START_FEN, fen=START_FEN),
        "Board.__new__() takes at most 1 argument (3 given)",
    ),
    (
        "push-two-and-keyword",
        lambda b, g: b.push("e7e5", "e7e6", chess_move="e7e5"),
        "Board.push() takes at most 1 argument (3 given)",
    ),
    (
        "call-two-and-keyword",
        lambda b, g: g(b, b, board=b),
        "MoveGenerator.__call__() takes at most 1 argument (3 given)",
    ),
    # __call__ as a method is the same call.
    (
        "call-method-two",
        lambda b, g: g.__call__(b, b),
        "MoveGenerator.__call__() takes at most 1 argument (2 given)",
    ),
    ("call-method-int", lambda b, g: MoveGenerator.__call__(g, 5), _call_text("int")),
    (
        "generator-args",
        lambda b, g: MoveGenerator(1),
        "MoveGenerator.__new__() takes no arguments (1 given)",
    ),
    (
        "generator-args-and-keyword",
        lambda b, g: MoveGenerator(1, x=2),
        "MoveGenerator.__new__() takes no arguments (2 given)",
    ),
    (
        "generator-kw",
        lambda b, g: MoveGenerator(x=1),
        "'x' is an invalid keyword argument for MoveGenerator.__new__()",
    ),
    # Conversion: the parameter and the type received.
    ("new-none", lambda b, g: Board(None), _new_board_text("NoneType")),
    ("new-bytes-kw", lambda b, g: Board(fen=START_FEN.encode()), _new_board_text("bytes")),
    ("push-int", lambda b, g: b.push(5), _push_text("int")),
    ("push-int-kw", lambda b, g: b.push(chess_move=5), _push_text("int")),
    ("push-bytes", lambda b, g: b.push(b"e7e5"), _push_text("bytes")),
    ("planes-none", lambda b, g: Board.bitboard_from_fen(None), _planes_text("NoneType")),
    ("planes-int-kw", lambda b, g: Board.bitboard_from_fen(fen=5), _planes_text("int")),
    ("call-int", lambda b, g: g(5), _call_text("int")),
    ("call-generator-kw", lambda b, g: g(board=g), _call_text("MoveGenerator")),
    ("call-fen-text", lambda b, g: g(b.fen()), _call_text("str")),
    # Methods without parameters: the interpreter's own messages.
    *[
        (
            f"{name}-argument",
            (lambda n: lambda b, g: getattr(b, n)(1))(name),
            f"Board.{name}() takes no arguments (1 given)",
        )
        for name in NO_PARAMETERS
    ],
    *[
        (
            f"{name}-keyword",
            (lambda n: lambda b, g: getattr(b, n)(x=1))(name),
            f"Board.{name}() takes no keyword arguments",
        )
        for name in NO_PARAMETERS
    ],
]

# Texts holding lone surrogates cannot be encoded as UTF-8.
SURROGATES = [
    ("new-surrogate", lambda b, g: Board("\ud800")),
    ("new-surrogate-kw-late-field", lambda b, g: Board(fen=START_FEN + " \udfff")),
    ("new-surrogate-last", lambda b, g: Board(START_FEN + "\udc80")),
    ("push-surrogate", lambda b, g: b.push("\ud800e7e5")),
    ("push-surrogate-last", lambda b, g: b.push("e7e\udfff")),
    ("push-surrogate-short", lambda b, g: b.push("e2e\udc00")),
    ("push-surrogate-escape", lambda b, g: b.push(b"e7e\xff".decode("utf-8", "surrogateescape"))),
    ("planes-surrogate", lambda b, g: Board.bitboard_from_fen("8/8/8\ud800")),
    ("planes-surrogate-on-instance", lambda b, g: b.bitboard_from_fen("8/8\ud800")),
    ("planes-surrogate-late", lambda b, g: Board.bitboard_from_fen("8\udc80")),
]

# Checked FEN input: ValueError.
FEN_VALUE_ERRORS = [
    ("fen-side", "8/8/8/8/8/8/8/8 W - -", "Invalid fen: Invalid side-to-move"),
    ("fen-side-start", START_FEN.replace(" w ", " W "), "Invalid fen: Invalid side-to-move"),
    ("fen-side-short", "8 W - -", "Invalid fen: Invalid side-to-move"),
    ("fen-castling", "8/8/8/8/8/8/8/8 w KX -", "Invalid fen: Invalid castling specifier"),
    (
        "fen-castling-start",
        START_FEN.replace("KQkq", "KX"),
        "Invalid fen: Invalid castling specifier",
    ),
]

# FEN input that is not checked ahead: InternalFault.
FEN_FAULTS = [
    ("fen-piece", "8/8/8/8/8/8/8/7X w - -", "Invalid piece type"),
    ("fen-piece-short", "X w - -", "Invalid piece type"),
    ("fen-non-ascii-piece", "8/8/8/8/8/8/8/7\u2654 w - -", "Invalid piece type"),
    ("fen-empty", "", ABSENT),
    ("fen-white-space", " \u3000\t", ABSENT),
    ("fen-no-side", "8/8/8/8/8/8/8/8", ABSENT),
    ("fen-no-castling", "8/8/8/8/8/8/8/8 w", ABSENT),
    ("fen-no-en-passant", "8/8/8/8/8/8/8/8 w -", ABSENT),
    ("fen-start-no-en-passant", START_FEN.rsplit(" ", 1)[0], ABSENT),
]

PLANES_FAULTS = [
    ("planes-piece", "8/8/8/8/8/8/8/7X", "Invalid piece type"),
    ("planes-empty", "", ABSENT),
    ("planes-white-space", " \t ", ABSENT),
    ("planes-space", " ", ABSENT),
]

# Move text the parser rejects with an error text: ValueError (the detail after the prefix).
MOVE_TEXT_ERRORS = [
    ("", LENGTH),
    ("zz", LENGTH + "zz"),
    ("e2e", LENGTH + "e2e"),
    ("e2e4qq", LENGTH + "e2e4qq"),
    ("e2e4\u00e9", LENGTH + "e2e4\u00e9"),
    ("\u2654", LENGTH + "\u2654"),
    ("e2e4k", PROMOTION),
    ("e2e4 ", PROMOTION),
    ("e2e4K", PROMOTION),
    ("i2e4x", PROMOTION),  # the promotion letter is checked before the squares
    ("e2e44", PROMOTION),
    ("\u20ac2e", PROMOTION),  # five bytes, last character 'e'
]

# Move text of four or five bytes that does not spell two squares: InternalFault.
MOVE_TEXT_FAULTS = [
    ("i2e4", "assertion failed: from_file <= 7"),
    ("E2E4", "assertion failed: from_file <= 7"),  # file letters are lowercase only
    ("`2e4", "assertion failed: from_file <= 7"),  # below 'a' wraps round
    ("i2e4q", "assertion failed: from_file <= 7"),
    ("i9i9", "assertion failed: from_file <= 7"),  # the first failing check wins
    ("e9e4", "assertion failed: from_rank <= 7"),
    ("e0e4", "assertion failed: from_rank <= 7"),
    ("e2i4", "assertion failed: to_file <= 7"),
    ("e2e9", "assertion failed: to_rank <= 7"),
    ("e2e0Q", "assertion failed: to_rank <= 7"),
    ("\u00e91eq", "assertion failed: from_file <= 7"),
    ("\u01611eq", "assertion failed: to_rank <= 7"),  # U+0161 wraps to file a; 'q' is no rank
    ("a1\u0161", FEWER),
    ("a\u0131b", FEWER),
    ("\u0161\u0131b", FEWER),
    ("\u0161\u0161", "assertion failed: from_rank <= 7"),
]
assert all(4 <= len(text.encode()) <= 5 for text, _ in MOVE_TEXT_FAULTS)


def _push(text: str) -> Callable[[Board, MoveGenerator], Any]:
    return lambda b, g: b.push(text)


def _new(fen: str) -> Callable[[Board, MoveGenerator], Any]:
    return lambda b, g: Board(fen)


def _planes(fen: str) -> Callable[[Board, MoveGenerator], Any]:
    return lambda b, g: Board.bitboard_from_fen(fen)


FAILURES: list[Failure] = [
    *[Failure(name, OPENING, call, TypeError, message) for name, call, message in ARGUMENT_ERRORS],
    *[Failure(name, OPENING, call, UnicodeEncodeError, None) for name, call in SURROGATES],
    *[
        Failure(name, OPENING, _new(fen), ValueError, message)
        for name, fen, message in FEN_VALUE_ERRORS
    ],
    *[Failure(name, OPENING, _new(fen), FAULT, message) for name, fen, message in FEN_FAULTS],
    *[Failure(name, OPENING, _planes(fen), FAULT, message) for name, fen, message in PLANES_FAULTS],
    *[
        Failure(f"push-{text!r}", OPENING, _push(text), ValueError, message)
        for text, message in MOVE_TEXT_ERRORS
    ],
    Failure(
        "push-white-missing-promotion",
        WHITE_PROMOTION,
        _push("a7a8"),
        ValueError,
        "Invalid chess move: Missing promotion piece",
    ),
    Failure(
        "push-black-missing-promotion",
        BLACK_PROMOTION,
        _push("a2a1"),
        ValueError,
        "Invalid chess move: Missing promotion piece",
    ),
    Failure(
        "push-missing-promotion-new-board",
        START,
        lambda b, g: Board("7k/P7/8/8/8/8/8/7K w - -").push("a7a8"),
        ValueError,
        "Invalid chess move: Missing promotion piece",
    ),
    *[
        Failure(f"push-{text!r}", OPENING, _push(text), FAULT, message)
        for text, message in MOVE_TEXT_FAULTS
    ],
    Failure("push-empty-square", OPENING, _push("e5e4"), FAULT, ABSENT),
    Failure("push-empty-square-start", START, _push("e3e4"), FAULT, ABSENT),
    Failure("pop-new-board", OPENING, lambda b, g: Board().pop(), FAULT, ABSENT),
    Failure("pop-empty-history", START, lambda b, g: b.pop(), FAULT, ABSENT),
    Failure("pop-after-reflect", REFLECTED, lambda b, g: b.pop(), FAULT, ABSENT),
    Failure("generator-no-king", NO_WHITE_KING, lambda b, g: g(b), FAULT, NO_KING),
    Failure(
        "generator-no-king-new-board",
        START,
        lambda b, g: g(Board("8/8/8/8/8/8/8/R6k w - -")),
        FAULT,
        NO_KING,
    ),
]
assert len({failure.id for failure in FAILURES}) == len(FAILURES), "ids must be unique"


def build(setup: tuple[str, tuple[str, ...]]) -> Board:
    """The board a case's setup describes."""
    fen, moves = setup
    board = Board(fen)
    for move in moves:
        if move == "reflect":
            board.reflect()
        else:
            board.push(move)
    return board


def run_all(generator: MoveGenerator) -> None:
    """Makes every call of the catalogue once; raises AssertionError if one succeeds."""
    for failure in FAILURES:
        board = build(failure.setup)
        try:
            failure.call(board, generator)
        except BaseException:  # noqa: B036 - the faults derive from BaseException
            continue
        raise AssertionError(f"{failure.id}: the call succeeded")
