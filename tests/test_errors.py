"""How every failure reaches Python: argument errors, encoding errors, ValueError, InternalFault."""

import pytest
from failing_calls import FAILURES, FAULT, build, run_all
from zelto_chess import Board, MoveGenerator


@pytest.fixture(scope="module")
def generator():
    return MoveGenerator()


@pytest.mark.parametrize("case", FAILURES, ids=[case.id for case in FAILURES])
def test_failure_reaches_python_as(internal_fault, generator, case):
    kind = internal_fault if case.kind == FAULT else case.kind
    with pytest.raises(BaseException) as info:  # noqa: B017 - the type is checked exactly below
        case.call(build(case.setup), generator)
    assert type(info.value) is kind
    if kind is UnicodeEncodeError:
        assert info.value.reason == "surrogates not allowed"
        return
    assert str(info.value) == case.message
    if kind is not TypeError:
        # ValueError and InternalFault carry the message as their only argument.
        assert info.value.args == (case.message,)


def test_str_subclass_is_accepted():
    class Text(str):
        pass

    board = Board(Text("8/8/8/8/8/8/8/K7 b - -"))
    board.push(Text("a1a2"))
    assert board.fen() == "8/8/8/8/8/8/K7/8 w - -"
    assert Board.bitboard_from_fen(Text("K"))[5][0] is True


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


def test_failures_write_nothing(capfd, generator):
    run_all(generator)
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")
