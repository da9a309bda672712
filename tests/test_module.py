"""The module object, the two classes and the InternalFault class as Python sees them."""

import importlib
import inspect
import os
import sys
import weakref

import pytest
import zelto_chess
from failing_calls import START_FEN
from zelto_chess import Board, MoveGenerator

BOARD_METHODS = ["bitboard_from_fen", "fen", "push", "pop", "bitboard", "turn", "reflect", "copy"]


def test_module_namespace():
    assert zelto_chess.__doc__ == ""
    assert zelto_chess.__all__ == ["Board", "MoveGenerator"]
    assert type(zelto_chess.__all__) is list
    public = {name for name in dir(zelto_chess) if not name.startswith("__")}
    assert public == {"Board", "MoveGenerator"}
    assert not hasattr(zelto_chess, "InternalFault")


@pytest.mark.parametrize("cls, name", [(Board, "Board"), (MoveGenerator, "MoveGenerator")])
def test_class_identity(cls, name):
    assert cls.__name__ == name
    assert cls.__qualname__ == name
    assert cls.__module__ == "builtins"
    assert cls.__bases__ == (object,)


@pytest.mark.parametrize("cls", [Board, MoveGenerator])
def test_class_cannot_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("make", [Board, MoveGenerator], ids=["Board", "MoveGenerator"])
def test_instances_have_no_dict_and_no_weakrefs(make):
    obj = make()
    assert not hasattr(obj, "__dict__")
    with pytest.raises(AttributeError):
        obj.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


PROMOTIONS = "n1n4k/1P6/8/8/8/8/6p1/K4N1N b - -"


def _pushed(push):
    board = Board(PROMOTIONS)
    push(board)
    return board.fen()


# Each call in every form the interpreter may hand it over: by position, by keyword, unpacked
# from a sequence or a dict, with an empty dict of keywords, and __call__ as a method.
CALLING_FORMS = {
    "new": (
        lambda: Board(PROMOTIONS).fen(),
        [
            lambda: Board(fen=PROMOTIONS).fen(),
            lambda: Board(*[PROMOTIONS]).fen(),
            lambda: Board(**{"fen": PROMOTIONS}).fen(),
            lambda: Board(PROMOTIONS, **{}).fen(),
        ],
    ),
    "push": (
        lambda: _pushed(lambda b: b.push("g2g1q")),
        [
            lambda: _pushed(lambda b: b.push(chess_move="g2g1q")),
            lambda: _pushed(lambda b: b.push("g2g1q", **{})),
            lambda: _pushed(lambda b: Board.push(b, "g2g1q")),
        ],
    ),
    "bitboard_from_fen": (
        lambda: Board.bitboard_from_fen(PROMOTIONS),
        [
            lambda: Board.bitboard_from_fen(fen=PROMOTIONS),
            lambda: Board.bitboard_from_fen(PROMOTIONS, **{}),
            lambda: Board().bitboard_from_fen(PROMOTIONS),
        ],
    ),
    "generator": (
        lambda: MoveGenerator()(Board(PROMOTIONS)),
        [
            lambda: MoveGenerator()(board=Board(PROMOTIONS)),
            lambda: MoveGenerator()(Board(PROMOTIONS), **{}),
            lambda: MoveGenerator()(**{"board": Board(PROMOTIONS)}),
            lambda: MoveGenerator().__call__(Board(PROMOTIONS)),
            lambda: MoveGenerator.__call__(MoveGenerator(), board=Board(PROMOTIONS)),
        ],
    ),
}


@pytest.mark.parametrize(
    "name, form",
    [(name, i) for name, (_, forms) in CALLING_FORMS.items() for i in range(len(forms))],
)
def test_every_calling_form_gives_the_same_result(name, form):
    plain, forms = CALLING_FORMS[name]
    assert forms[form]() == plain()


def test_plain_object_defaults():
    a, b = Board(), Board()
    assert a == a and a != b  # equality is identity, not position
    assert hash(a) == hash(a)
    assert repr(a).startswith("<builtins.Board object at 0x")


@pytest.mark.parametrize(
    "cls, own",
    [(Board, BOARD_METHODS), (MoveGenerator, ["__call__"])],
    ids=["Board", "MoveGenerator"],
)
def test_no_attributes_beyond_the_methods(cls, own):
    # The generator is called through vectorcall, and the offset that sets it up is no attribute.
    assert set(dir(cls)) == set(dir(object)) | {"__module__", *own}
    assert not hasattr(cls(), "__vectorcalloffset__")


def test_methods_registered_in_order():
    own = [name for name in Board.__dict__ if not name.startswith("__")]
    assert own == BOARD_METHODS
    assert [name for name in MoveGenerator.__dict__ if not name.startswith("__")] == []
    assert isinstance(Board.__dict__["bitboard_from_fen"], staticmethod)


TEXT_SIGNATURES = [
    (Board, f'(fen="{START_FEN}")'),
    (Board.bitboard_from_fen, "(fen)"),
    (Board.fen, "($self)"),
    (Board.push, "($self, chess_move)"),
    (Board.pop, "($self)"),
    (Board.bitboard, "($self)"),
    (Board.turn, "($self)"),
    (Board.reflect, "($self)"),
    (Board.copy, "($self)"),
    (MoveGenerator, "()"),
    (MoveGenerator.__call__, "($self, board)"),
]


@pytest.mark.parametrize(
    "obj, text", TEXT_SIGNATURES, ids=[getattr(o, "__qualname__", "?") for o, _ in TEXT_SIGNATURES]
)
def test_text_signature_and_no_doc_text(obj, text):
    assert obj.__text_signature__ == text
    assert obj.__doc__ is None


def _params(sig):
    return [(p.name, p.kind, p.default) for p in sig.parameters.values()]


def test_inspect_signatures():
    pk, empty = inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty
    board, generator = Board(), MoveGenerator()
    assert _params(inspect.signature(Board)) == [("fen", pk, START_FEN)]
    assert _params(inspect.signature(Board.bitboard_from_fen)) == [("fen", pk, empty)]
    assert _params(inspect.signature(board.bitboard_from_fen)) == [("fen", pk, empty)]
    assert _params(inspect.signature(board.push)) == [("chess_move", pk, empty)]
    assert _params(inspect.signature(Board.push))[1:] == [("chess_move", pk, empty)]
    for name in ["fen", "pop", "bitboard", "turn", "reflect", "copy"]:
        assert _params(inspect.signature(getattr(board, name))) == []
    assert _params(inspect.signature(MoveGenerator)) == []
    assert _params(inspect.signature(generator)) == [("board", pk, empty)]


@pytest.mark.parametrize("how", ["reimport", "reload"])
def test_second_initialisation_gives_the_same_module(how):
    original = sys.modules["zelto_chess"]
    if how == "reimport":
        del sys.modules["zelto_chess"]
        try:
            again = importlib.import_module("zelto_chess")
        finally:
            sys.modules["zelto_chess"] = original
    else:
        again = importlib.reload(original)
    assert again is original
    assert again.Board is Board and again.MoveGenerator is MoveGenerator
    assert again.Board().fen() == START_FEN


MODULE_REFUSES = "ImportError: zelto_chess does not support sub-interpreters"
# From 3.12 on, an isolated sub-interpreter refuses a single-phase module before its guard runs.
INTERPRETER_REFUSES = "ImportError: module zelto_chess does not support loading in subinterpreters"


def new_sub_interpreter(kind):
    """A sub-interpreter that shares the main one's GIL and settings ("legacy", the only kind
    on 3.11) or an isolated one (3.12 on), and the module that runs code in it."""
    if sys.version_info >= (3, 13):
        import _interpreters as interpreters

        return interpreters, interpreters.create(kind)
    import _xxsubinterpreters as interpreters

    if sys.version_info >= (3, 12):
        return interpreters, interpreters.create(isolated=kind == "isolated")
    assert kind == "legacy"
    return interpreters, interpreters.create()


SUB_INTERPRETERS = [("legacy", {MODULE_REFUSES})]
if sys.version_info >= (3, 12):
    SUB_INTERPRETERS.append(("isolated", {MODULE_REFUSES, INTERPRETER_REFUSES}))


@pytest.mark.parametrize("kind, refusals", SUB_INTERPRETERS, ids=[k for k, _ in SUB_INTERPRETERS])
def test_import_from_a_sub_interpreter_fails(tmp_path, kind, refusals):
    folder = os.path.dirname(os.path.abspath(zelto_chess.__file__))
    outcome = tmp_path / "outcome"
    code = f"""import sys
sys.path.insert(0, {folder!r})
try:
    import zelto_chess
    result = "imported"
except BaseException as error:
    result = f"{{type(error).__name__}}: {{error}}"
with open({str(outcome)!r}, "w") as f:
    f.write(result)
"""
    interpreters, interp = new_sub_interpreter(kind)
    try:
        interpreters.run_string(interp, "import sys; x = len(sys.path)")  # the interpreter works
        for _ in range(2):  # a failed attempt leaves nothing half-made behind
            outcome.unlink(missing_ok=True)
            interpreters.run_string(interp, code)
            assert outcome.read_text() in refusals
    finally:
        interpreters.destroy(interp)
    assert Board().fen() == START_FEN  # the main interpreter's module is untouched


def test_internal_fault_class(internal_fault):
    assert internal_fault.__bases__ == (BaseException,)
    assert not issubclass(internal_fault, Exception)
    assert internal_fault.__name__ == "InternalFault"
    assert internal_fault.__module__ == "zelto_chess"
    assert internal_fault not in vars(zelto_chess).values()


@pytest.mark.parametrize(
    "fail",
    [
        lambda: Board().pop(),
        lambda: Board().push("e3e4"),
        lambda: Board().push("e9e4"),
        lambda: Board(""),
        lambda: Board("X w - -"),
        lambda: Board.bitboard_from_fen("8/8/8/8/8/8/8/7X"),
    ],
    ids=["pop", "push-empty-square", "push-bad-square", "empty-fen", "bad-piece", "planes"],
)
def test_every_fault_has_the_one_class(internal_fault, fail):
    with pytest.raises(BaseException) as info:
        fail()
    assert type(info.value) is internal_fault
