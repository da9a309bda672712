"""Every failure leaves the board exactly as it was: position, planes, side and history."""

import pytest
from failing_calls import ABSENT, FAILURES, build
from zelto_chess import MoveGenerator

GENERATOR = MoveGenerator()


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


# The catalogue's calls on its boards; tests/test_errors.py checks what each one raises.
@pytest.mark.parametrize("case", FAILURES, ids=[case.id for case in FAILURES])
def test_failed_call_leaves_the_board_as_it_was(case):
    board = build(case.setup)
    before = state(board)
    with pytest.raises(BaseException):  # noqa: B017 - the type is checked in test_errors.py
        case.call(board, GENERATOR)
    assert state(board) == before
    # The board still works: a further move applies and comes back off.
    if any(board.bitboard()[5 if board.turn() == "white" else 11]):
        board.push(GENERATOR(board)[0])
        board.pop()
        assert state(board) == before
