"""Every failure leaves the board exactly as it was: position, planes, side and history."""

import pytest

from conftest import ABSENT, START_FEN
from zelto_chess import Board, MoveGenerator

GENERATOR = MoveGenerator()
LENGTH = "Invalid chess move: Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: "
FEWER = "Index out of range: move text has fewer than four characters"

# Boards with a few moves on their history, so that a call that touched the history shows.
OPENING = (START_FEN, ["e2e4", "c7c5", "g1f3"])
WHITE_PROMOTION = ("7k/P7/8/8/8/8/8/7K w - -", ["h1g1", "h8g8"])
BLACK_PROMOTION = ("7k/8/8/8/8/8/p7/7K b - -", ["h8g8", "h1g1"])
NO_WHITE_KING = ("8/8/8/8/8/8/8/R6k w - -", ["a1a2", "h1h2", "a2a1", "h2h1"])
REFLECTED = ("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", ["e1g1", "reflect"])


def typed(message):
    return TypeError, message


def value(message):
    return ValueError, message


def fault(message):
    return "fault", message


def surrogate():
    return UnicodeEncodeError, None


# (id, board, call, expected exception and message). The call gets the board; calls that
# build no board of their own (the constructor, the static method) must not touch it either.
FAILURES = [
    # Argument binding and conversion.
    ("push-missing", OPENING, lambda b: b.push(),
     typed("Board.push() missing required argument 'chess_move' (pos 1)")),
    ("push-two", OPENING, lambda b: b.push("e7e5", "e7e6"),
     typed("Board.push() takes at most 1 argument (2 given)")),
    ("push-unknown-keyword", OPENING, lambda b: b.push(chess_move="e7e5", x=1),
     typed("'x' is an invalid keyword argument for Board.push()")),
    ("push-twice", OPENING, lambda b: b.push("e7e5", chess_move="e7e5"),
     typed("argument for Board.push() given by name ('chess_move') and position (1)")),
    ("push-int", OPENING, lambda b: b.push(5),
     typed("Board.push() argument 'chess_move': 'int' object cannot be converted to a Python "
           "string")),
    ("push-bytes", OPENING, lambda b: b.push(b"e7e5"),
     typed("Board.push() argument 'chess_move': 'bytes' object cannot be converted to a Python "
           "string")),
    *[(f"{name}-argument", OPENING, (lambda n: lambda b: getattr(b, n)(1))(name),
       typed(f"Board.{name}() takes no arguments (1 given)"))
      for name in ["fen", "pop", "bitboard", "turn", "reflect", "copy"]],
    *[(f"{name}-keyword", OPENING, (lambda n: lambda b: getattr(b, n)(x=1))(name),
       typed(f"Board.{name}() takes no keyword arguments"))
      for name in ["pop", "reflect"]],
    ("planes-missing", OPENING, lambda b: b.bitboard_from_fen(),
     typed("Board.bitboard_from_fen() missing required argument 'fen' (pos 1)")),
    ("planes-none", OPENING, lambda b: b.bitboard_from_fen(None),
     typed("Board.bitboard_from_fen() argument 'fen': 'NoneType' object cannot be converted to "
           "a Python string")),
    ("new-none", OPENING, lambda b: Board(None),
     typed("Board.__new__() argument 'fen': 'NoneType' object cannot be converted to a Python "
           "string")),
    ("new-two", OPENING, lambda b: Board(START_FEN, START_FEN),
     typed("Board.__new__() takes at most 1 argument (2 given)")),
    ("new-unknown-keyword", OPENING, lambda b: Board(foo=1),
     typed("'foo' is an invalid keyword argument for Board.__new__()")),
    ("new-twice", OPENING, lambda b: Board("x", fen="y"),
     typed("argument for Board.__new__() given by name ('fen') and position (1)")),
    ("generator-new-argument", OPENING, lambda b: MoveGenerator(1),
     typed("MoveGenerator.__new__() takes no arguments (1 given)")),
    ("call-missing", OPENING, lambda b: GENERATOR(),
     typed("MoveGenerator.__call__() missing required argument 'board' (pos 1)")),
    ("call-two", OPENING, lambda b: GENERATOR(b, b),
     typed("MoveGenerator.__call__() takes at most 1 argument (2 given)")),
    ("call-unknown-keyword", OPENING, lambda b: GENERATOR(board=b, x=1),
     typed("'x' is an invalid keyword argument for MoveGenerator.__call__()")),
    ("call-twice", OPENING, lambda b: GENERATOR(b, board=b),
     typed("argument for MoveGenerator.__call__() given by name ('board') and position (1)")),
    ("call-fen-text", OPENING, lambda b: GENERATOR(b.fen()),
     typed("MoveGenerator.__call__() argument 'board': 'str' object cannot be converted to "
           "'Board'")),
    # Lone surrogates: the text cannot be encoded as UTF-8.
    ("push-surrogate", OPENING, lambda b: b.push("\ud800e7e5"), surrogate()),
    ("push-surrogate-last", OPENING, lambda b: b.push("e7e\udfff"), surrogate()),
    ("push-surrogate-escape", OPENING,
     lambda b: b.push(b"e7e\xff".decode("utf-8", "surrogateescape")), surrogate()),
    ("new-surrogate", OPENING, lambda b: Board(START_FEN + "\udc80"), surrogate()),
    ("planes-surrogate", OPENING, lambda b: b.bitboard_from_fen("8/8\ud800"), surrogate()),
    # ValueError from the FEN reader and the move parser.
    ("fen-side", OPENING, lambda b: Board("8/8/8/8/8/8/8/8 W - -"),
     value("Invalid fen: Invalid side-to-move")),
    ("fen-castling", OPENING, lambda b: Board("8/8/8/8/8/8/8/8 w KX -"),
     value("Invalid fen: Invalid castling specifier")),
    ("push-empty-text", OPENING, lambda b: b.push(""), value(LENGTH)),
    ("push-short", OPENING, lambda b: b.push("e7e"), value(LENGTH + "e7e")),
    ("push-long", OPENING, lambda b: b.push("e7e5qq"), value(LENGTH + "e7e5qq")),
    ("push-long-non-ascii", OPENING, lambda b: b.push("e7e5\u00e9"), value(LENGTH + "e7e5\u00e9")),
    ("push-promotion-letter", OPENING, lambda b: b.push("e7e5k"),
     value("Invalid chess move: Unsupported promotion type")),
    ("push-white-missing-promotion", WHITE_PROMOTION, lambda b: b.push("a7a8"),
     value("Invalid chess move: Missing promotion piece")),
    ("push-black-missing-promotion", BLACK_PROMOTION, lambda b: b.push("a2a1"),
     value("Invalid chess move: Missing promotion piece")),
    # InternalFault from the FEN reader, the move parser, push, pop and the generator.
    ("fen-piece", OPENING, lambda b: Board("8/8/8/8/8/8/8/7X w - -"), fault("Invalid piece type")),
    ("fen-non-ascii-piece", OPENING, lambda b: Board("8/8/8/8/8/8/8/7\u2654 w - -"),
     fault("Invalid piece type")),
    ("fen-empty", OPENING, lambda b: Board(""), fault(ABSENT)),
    ("fen-white-space", OPENING, lambda b: Board(" \u3000\t"), fault(ABSENT)),
    ("fen-no-side", OPENING, lambda b: Board("8/8/8/8/8/8/8/8"), fault(ABSENT)),
    ("fen-no-castling", OPENING, lambda b: Board("8/8/8/8/8/8/8/8 w"), fault(ABSENT)),
    ("fen-no-en-passant", OPENING, lambda b: Board("8/8/8/8/8/8/8/8 w -"), fault(ABSENT)),
    ("planes-piece", OPENING, lambda b: b.bitboard_from_fen("8/8/8/8/8/8/8/7X"),
     fault("Invalid piece type")),
    ("planes-empty", OPENING, lambda b: Board.bitboard_from_fen(""), fault(ABSENT)),
    ("push-from-file", OPENING, lambda b: b.push("i7e5q"),
     fault("assertion failed: from_file <= 7")),
    ("push-from-rank", OPENING, lambda b: b.push("e0e5"),
     fault("assertion failed: from_rank <= 7")),
    ("push-to-file", OPENING, lambda b: b.push("e7i5"), fault("assertion failed: to_file <= 7")),
    ("push-to-rank", OPENING, lambda b: b.push("e7e9"), fault("assertion failed: to_rank <= 7")),
    ("push-three-characters", OPENING, lambda b: b.push("a1\u0161"), fault(FEWER)),
    ("push-three-characters-promotion", OPENING, lambda b: b.push("\u0161\u0131b"), fault(FEWER)),
    ("push-empty-square", OPENING, lambda b: b.push("e5e4"), fault(ABSENT)),
    ("pop-after-reflect", REFLECTED, lambda b: b.pop(), fault(ABSENT)),
    ("generator-no-king", NO_WHITE_KING, lambda b: GENERATOR(b),
     fault("Index out of range: square 64")),
]


def build(setup):
    fen, moves = setup
    board = Board(fen)
    for move in moves:
        if move == "reflect":
            board.reflect()
        else:
            board.push(move)
    return board


def state(board):
    """Everything a caller can see of a board: position, planes, side and each earlier position
    that pop() reaches on a copy, until pop() fails."""
    probe = board.copy()
    history = []
    while True:
        try:
            probe.pop()
        except BaseException as caught:  # noqa: B036 - pop() ends with the fault when empty
            assert caught.args == (ABSENT,)
            break
        history.append((probe.fen(), probe.bitboard()))
    return board.fen(), board.bitboard(), board.turn(), history


@pytest.mark.parametrize("setup, call, expected", [c[1:] for c in FAILURES],
                         ids=[c[0] for c in FAILURES])
def test_failed_call_leaves_the_board_as_it_was(internal_fault, setup, call, expected):
    board = build(setup)
    before = state(board)
    kind, message = expected
    kind = internal_fault if kind == "fault" else kind
    with pytest.raises(BaseException) as info:  # noqa: B017 - the type is checked exactly below
        call(board)
    assert type(info.value) is kind
    if kind is UnicodeEncodeError:
        assert info.value.reason == "surrogates not allowed"
    elif kind is TypeError:
        assert str(info.value) == message
    else:
        assert info.value.args == (message,)
    assert state(board) == before
    # The board still works: a further move applies and comes back off.
    if any(board.bitboard()[5 if board.turn() == "white" else 11]):
        board.push(GENERATOR(board)[0])
        board.pop()
        assert state(board) == before
