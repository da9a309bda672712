"""How every failure reaches Python: argument errors, encoding errors, ValueError, InternalFault."""

import pytest

from conftest import ABSENT, START_FEN
from zelto_chess import Board, MoveGenerator


@pytest.fixture
def objects():
    return Board(), MoveGenerator()


TYPE_ERRORS = [
    # Binding: counts, unknown keywords, duplicates, missing arguments.
    ("new-two", lambda b, g: Board(1, 2), "Board.__new__() takes at most 1 argument (2 given)"),
    ("new-unknown", lambda b, g: Board(foo=1), "'foo' is an invalid keyword argument for Board.__new__()"),
    ("new-unknown-after-position", lambda b, g: Board(START_FEN, foo=1),
     "'foo' is an invalid keyword argument for Board.__new__()"),
    ("new-twice", lambda b, g: Board("x", fen="y"),
     "argument for Board.__new__() given by name ('fen') and position (1)"),
    ("push-missing", lambda b, g: b.push(), "Board.push() missing required argument 'chess_move' (pos 1)"),
    ("push-two", lambda b, g: b.push("e2e4", "e7e5"), "Board.push() takes at most 1 argument (2 given)"),
    ("push-unknown", lambda b, g: b.push(move="e2e4"),
     "'move' is an invalid keyword argument for Board.push()"),
    ("push-twice", lambda b, g: b.push("e2e4", chess_move="e2e4"),
     "argument for Board.push() given by name ('chess_move') and position (1)"),
    ("planes-missing", lambda b, g: Board.bitboard_from_fen(),
     "Board.bitboard_from_fen() missing required argument 'fen' (pos 1)"),
    ("planes-two", lambda b, g: Board.bitboard_from_fen("8", "8"),
     "Board.bitboard_from_fen() takes at most 1 argument (2 given)"),
    ("planes-unknown", lambda b, g: b.bitboard_from_fen(text="8"),
     "'text' is an invalid keyword argument for Board.bitboard_from_fen()"),
    ("planes-twice", lambda b, g: Board.bitboard_from_fen("8", fen="8"),
     "argument for Board.bitboard_from_fen() given by name ('fen') and position (1)"),
    ("call-missing", lambda b, g: g(), "MoveGenerator.__call__() missing required argument 'board' (pos 1)"),
    ("call-two", lambda b, g: g(b, b), "MoveGenerator.__call__() takes at most 1 argument (2 given)"),
    ("call-unknown", lambda b, g: g(position=b),
     "'position' is an invalid keyword argument for MoveGenerator.__call__()"),
    ("call-twice", lambda b, g: g(b, board=b),
     "argument for MoveGenerator.__call__() given by name ('board') and position (1)"),
    ("generator-args", lambda b, g: MoveGenerator(1), "MoveGenerator.__new__() takes no arguments (1 given)"),
    ("generator-kw", lambda b, g: MoveGenerator(x=1),
     "'x' is an invalid keyword argument for MoveGenerator.__new__()"),
    # Conversion: the parameter and the type received.
    ("new-none", lambda b, g: Board(None),
     "Board.__new__() argument 'fen': 'NoneType' object cannot be converted to a Python string"),
    ("new-bytes-kw", lambda b, g: Board(fen=START_FEN.encode()),
     "Board.__new__() argument 'fen': 'bytes' object cannot be converted to a Python string"),
    ("push-int", lambda b, g: b.push(5),
     "Board.push() argument 'chess_move': 'int' object cannot be converted to a Python string"),
    ("push-int-kw", lambda b, g: b.push(chess_move=5),
     "Board.push() argument 'chess_move': 'int' object cannot be converted to a Python string"),
    ("planes-none", lambda b, g: Board.bitboard_from_fen(None),
     "Board.bitboard_from_fen() argument 'fen': 'NoneType' object cannot be converted to a Python string"),
    ("call-int", lambda b, g: g(5),
     "MoveGenerator.__call__() argument 'board': 'int' object cannot be converted to 'Board'"),
    ("call-generator-kw", lambda b, g: g(board=g),
     "MoveGenerator.__call__() argument 'board': 'MoveGenerator' object cannot be converted to 'Board'"),
    ("call-fen-text", lambda b, g: g(START_FEN),
     "MoveGenerator.__call__() argument 'board': 'str' object cannot be converted to 'Board'"),
]


@pytest.mark.parametrize("call, message", [c[1:] for c in TYPE_ERRORS], ids=[c[0] for c in TYPE_ERRORS])
def test_argument_errors(objects, call, message):
    with pytest.raises(TypeError) as info:
        call(*objects)
    assert type(info.value) is TypeError
    assert str(info.value) == message


@pytest.mark.parametrize("name", ["fen", "pop", "bitboard", "turn", "reflect", "copy"])
def test_methods_without_parameters(start, name):
    method = getattr(start, name)
    with pytest.raises(TypeError) as info:
        method(1)
    assert str(info.value) == f"Board.{name}() takes no arguments (1 given)"
    with pytest.raises(TypeError) as info:
        method(x=1)
    assert str(info.value) == f"Board.{name}() takes no keyword arguments"
    assert start.fen() == START_FEN


def test_str_subclass_is_accepted():
    class Text(str):
        pass

    board = Board(Text("8/8/8/8/8/8/8/K7 b - -"))
    board.push(Text("a1a2"))
    assert board.fen() == "8/8/8/8/8/8/K7/8 w - -"
    assert Board.bitboard_from_fen(Text("K"))[5][0] is True


@pytest.mark.parametrize(
    "call",
    [
        lambda b: Board("\ud800"),
        lambda b: Board(fen=START_FEN + " \udfff"),
        lambda b: b.push("\ud800e2e4"),
        lambda b: b.push("e2e\udc00"),
        lambda b: Board.bitboard_from_fen("8/8/8\ud800"),
    ],
    ids=["new", "new-kw-late-field", "push", "push-short", "planes"],
)
def test_lone_surrogates(start, call):
    with pytest.raises(UnicodeEncodeError):
        call(start)
    assert start.fen() == START_FEN


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Board(START_FEN.replace(" w ", " W ")), "Invalid fen: Invalid side-to-move"),
        (lambda: Board(START_FEN.replace("KQkq", "KX")), "Invalid fen: Invalid castling specifier"),
        (lambda: Board().push("zz"),
         "Invalid chess move: Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: zz"),
        (lambda: Board().push("e2e4k"), "Invalid chess move: Unsupported promotion type"),
    ],
    ids=["side", "castling", "length", "promotion"],
)
def test_value_errors_carry_one_message(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert type(info.value) is ValueError
    assert info.value.args == (message,)
    assert str(info.value) == message


# Move text that the parser rejects with an error text: ValueError, board unchanged.
MOVE_TEXT_ERRORS = [
    ("", "Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: "),
    ("e2e", "Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: e2e"),
    ("e2e4qq", "Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: e2e4qq"),
    ("e2e4\u00e9", "Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: e2e4\u00e9"),
    ("\u2654", "Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: \u2654"),
    ("e2e4k", "Unsupported promotion type"),
    ("e2e4 ", "Unsupported promotion type"),
    ("e2e4K", "Unsupported promotion type"),
    ("i2e4x", "Unsupported promotion type"),  # the promotion letter is checked before the squares
    ("e2e44", "Unsupported promotion type"),
    ("\u20ac2e", "Unsupported promotion type"),  # five bytes, last character 'e'
]


@pytest.mark.parametrize("text, detail", MOVE_TEXT_ERRORS, ids=[repr(t) for t, _ in MOVE_TEXT_ERRORS])
def test_move_text_value_errors(start, text, detail):
    with pytest.raises(ValueError) as info:
        start.push(text)
    assert info.value.args == ("Invalid chess move: " + detail,)
    assert start.fen() == START_FEN


# Move text of the right length that does not spell two squares: InternalFault, board unchanged.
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
    ("a1\u0161", "Index out of range: move text has fewer than four characters"),
    ("a\u0131b", "Index out of range: move text has fewer than four characters"),
    ("\u0161\u0161", "assertion failed: from_rank <= 7"),
]


@pytest.mark.parametrize("text, message", MOVE_TEXT_FAULTS, ids=[repr(t) for t, _ in MOVE_TEXT_FAULTS])
def test_move_text_faults(start, fault, text, message):
    assert 4 <= len(text.encode()) <= 5
    with fault(message):
        start.push(text)
    assert start.fen() == START_FEN


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Board().pop(), ABSENT),
        (lambda: Board().push("e3e4"), ABSENT),
        (lambda: Board(""), ABSENT),
        (lambda: Board(START_FEN.rsplit(" ", 1)[0]), ABSENT),
        (lambda: Board("8/8/8/8/8/8/8/7X w - -"), "Invalid piece type"),
        (lambda: Board.bitboard_from_fen(" \t "), ABSENT),
        (lambda: Board.bitboard_from_fen("8/8/8/8/8/8/8/7X"), "Invalid piece type"),
    ],
    ids=["pop", "push-empty", "fen-empty", "fen-no-ep-field", "fen-piece", "planes-empty", "planes-piece"],
)
def test_internal_fault_messages(fault, call, message):
    with fault(message) as info:
        call()
    assert str(info.value) == message


def test_except_exception_does_not_catch_the_fault(internal_fault):
    def swallow_ordinary_errors():
        try:
            Board().pop()
        except Exception:  # noqa: BLE001 - the point of the test
            return "caught"
        return "no fault"

    with pytest.raises(internal_fault):
        swallow_ordinary_errors()
    try:
        Board().pop()
    except BaseException as caught:  # noqa: B036
        assert isinstance(caught, internal_fault)


def test_failures_write_nothing_to_stderr(capfd, objects):
    board, generator = objects
    for call in [board.pop, lambda: board.push("e9e4"), lambda: Board(""), lambda: Board("X w - -"),
                 lambda: board.push("e3e4"), lambda: Board("8 W - -"), lambda: generator(5)]:
        with pytest.raises(BaseException):
            call()
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")
