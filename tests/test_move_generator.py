"""The legal move list: its fixed order, castling, checks and pins, en passant, malformed
positions, argument errors, and the board left exactly as the call found it."""

import pytest
from failing_calls import START_FEN
from zelto_chess import Board, MoveGenerator

FILES = "abcdefgh"


@pytest.fixture(scope="module")
def generator():
    return MoveGenerator()


def history_fens(board):
    """The FEN after each pop until the history is empty, taken on a copy."""
    probe = board.copy()
    fens = []
    while True:
        try:
            probe.pop()
        except BaseException:  # noqa: B036 - an empty history raises InternalFault
            return fens
        fens.append(probe.fen())


def legal(generator, board):
    """Calls the generator and checks that the board's position and history are untouched."""
    before, history = board.fen(), history_fens(board)
    moves = generator(board)
    assert board.fen() == before
    assert history_fens(board) == history
    assert type(moves) is list and all(type(move) is str for move in moves)
    return moves


def legal_from(generator, fen):
    return legal(generator, Board(fen))


# Every list below is complete and in the generator's order: king steps (offsets -8, +8, +1,
# -1, +9, +7, -9, -7) and castling, knight jumps, pawns by square, rook-line slides by slider
# and target square, then bishop-line slides.
EXACT = {
    "start": (
        START_FEN,
        "b1c3 b1a3 g1h3 g1f3 a2a3 a2a4 b2b3 b2b4 c2c3 c2c4 d2d3 d2d4 e2e3 e2e4 "
        "f2f3 f2f4 g2g3 g2g4 h2h3 h2h4",
    ),
    "after-e2e4": (
        "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3",
        "b8a6 b8c6 g8f6 g8h6 " + " ".join(f"{f}7{f}6 {f}7{f}5" for f in FILES),
    ),
    # En passant comes right after its capture direction, before the step forward; the
    # queen's file moves come after the pawns and before the bishop's diagonal.
    "black-en-passant": (
        "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3",
        "e8d7 b8a6 b8c6 b8d7 g8f6 g8h6 d4e3 d4d3 "
        + " ".join(f"{f}7{f}6 {f}7{f}5" for f in "abcefgh")
        + " d8d5 d8d6 d8d7 c8h3 c8g4 c8f5 c8e6 c8d7",
    ),
    "promotion": ("8/P7/8/8/8/8/8/k6K w - -", "h1h2 h1g1 h1g2 a7a8n a7a8b a7a8r a7a8q"),
    "promotion-captures-first": (
        "1n6/P7/8/8/8/8/8/k6K w - -",
        "h1h2 h1g1 h1g2 a7b8n a7b8b a7b8r a7b8q a7a8n a7a8b a7a8r a7a8q",
    ),
    # Black captures towards the h-file (-7) before the a-file (-9).
    "black-promotion": (
        "7k/8/8/8/8/8/1p6/N1N4K b - -",
        "h8h7 h8g8 h8g7 b2c1n b2c1b b2c1r b2c1q b2a1n b2a1b b2a1r b2a1q b2b1n b2b1b b2b1r b2b1q",
    ),
    "castling": (
        "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -",
        "e1e2 e1f1 e1d1 e1f2 e1d2 e1g1 e1c1 a1b1 a1c1 a1d1 a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 a1a8 "
        "h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 h1h7 h1h8",
    ),
    "castling-black": (
        "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -",
        "e8e7 e8f8 e8d8 e8d7 e8f7 e8g8 e8c8 a8a1 a8a2 a8a3 a8a4 a8a5 a8a6 a8a7 a8b8 a8c8 a8d8 "
        "h8h1 h8h2 h8h3 h8h4 h8h5 h8h6 h8h7 h8f8 h8g8",
    ),
    "kings-facing": ("8/8/8/4k3/8/4K3/8/8 w - -", "e3e2 e3f3 e3d3 e3d2 e3f2"),
    "king-a1": ("8/8/8/8/8/8/8/K7 w - -", "a1a2 a1b1 a1b2"),
    "king-h8": ("7K/8/8/8/8/8/8/8 w - -", "h8h7 h8g8 h8g7"),
    "knight-d4": (
        "8/8/8/8/3N4/8/8/7K w - -",
        "h1h2 h1g1 h1g2 d4c2 d4e2 d4f3 d4f5 d4e6 d4c6 d4b5 d4b3",
    ),
    "knight-a1": ("7K/8/8/8/8/8/8/N7 w - -", "h8h7 h8g8 h8g7 a1c2 a1b3"),
    "knight-h8": ("7N/8/8/8/8/8/8/K7 w - -", "a1a2 a1b1 a1b2 h8g6 h8f7"),
    # The rook stops on the black pawn and before its own pawn.
    "rook-blocked": (
        "8/8/3p4/8/3R1P2/8/8/7K w - -",
        "h1h2 h1g1 h1g2 f4f5 d4d1 d4d2 d4d3 d4a4 d4b4 d4c4 d4e4 d4d5 d4d6",
    ),
    # Rook before queen in the rook-line block; the queen's diagonals come last.
    "rook-and-queen": (
        "8/8/8/8/8/8/8/R2Q3K w - -",
        "h1h2 h1g1 h1g2 a1b1 a1c1 a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 a1a8 "
        "d1b1 d1c1 d1e1 d1f1 d1g1 d1d2 d1d3 d1d4 d1d5 d1d6 d1d7 d1d8 "
        "d1c2 d1e2 d1b3 d1f3 d1a4 d1g4 d1h5",
    ),
    # En passant on the first capture direction, an ordinary capture on the second.
    "en-passant-then-capture": (
        "4k3/8/5n2/3pP3/8/8/8/4K3 w - d6",
        "e1e2 e1f1 e1d1 e1f2 e1d2 e5d6 e5f6 e5e6",
    ),
    # Start-rank pawns: blocked at once (no step at all), blocked two ahead (single step).
    "blocked-pawns": (
        "4k3/8/8/8/3n4/4n3/3PP3/7K w - -",
        "h1h2 h1g1 d2e3 d2d3",
    ),
    # Edge-file pawns never capture round the board onto the opposite edge file.
    "edge-pawns": (
        "4k3/p7/8/7P/P6r/8/8/4K3 w - -",
        "e1e2 e1f1 e1d1 e1f2 e1d2 a4a5 h5h6",
    ),
    "edge-pawns-black": (
        "4k3/8/R6p/p7/8/7R/8/4K3 b - -",
        "e8e7 e8f8 e8d8 e8d7 e8f7 a5a4 h6h5",
    ),
    "empty-board": ("8/8/8/8/8/8/8/8 w - -", ""),
    "fools-mate": ("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq -", ""),
    "stalemate": ("7k/5Q2/6K1/8/8/8/8/8 b - -", ""),
}


@pytest.mark.parametrize("fen, expected", EXACT.values(), ids=EXACT.keys())
def test_exact_move_list(generator, fen, expected):
    assert legal_from(generator, fen) == expected.split()


def test_black_reply_after_push(generator):
    board = Board()
    board.push("e2e4")
    assert legal(generator, board) == EXACT["after-e2e4"][1].split()


# (position, moves that must be listed, moves that must not)
CASTLING = {
    "knight-on-b1": ("r3k2r/8/8/8/8/8/8/RN2K2R w KQkq -", {"e1g1"}, {"e1c1"}),
    "f1-attacked": ("5r1k/8/8/8/8/8/8/4K2R w K -", set(), {"e1g1"}),
    "g1-attacked": ("6rk/8/8/8/8/8/8/4K2R w K -", set(), {"e1g1"}),
    "in-check": ("r3k2r/8/8/8/8/8/8/R3K1rR w KQkq -", set(), {"e1g1", "e1c1"}),
    "in-check-by-knight": ("r3k2r/8/8/8/8/3n4/8/R3K2R w KQkq -", set(), {"e1g1", "e1c1"}),
    "c1-attacked": ("2r1k3/8/8/8/8/8/8/R3K3 w Q -", set(), {"e1c1"}),
    "d1-attacked": ("3rk3/8/8/8/8/8/8/R3K3 w Q -", set(), {"e1c1"}),
    # b1 only has to be empty; the rook's own square may be attacked.
    "b1-attacked": ("1r2k3/8/8/8/8/8/8/R3K3 w Q -", {"e1c1"}, set()),
    "rook-attacked": ("4k2r/8/8/8/8/8/8/4K2R w K -", {"e1g1"}, set()),
    "b1-occupied-by-opponent": ("4k3/8/8/8/8/8/8/Rn2K3 w Q -", set(), {"e1c1"}),
    "queen-side-right-alone": ("4k3/8/8/8/8/8/8/RN2K2R w Q -", set(), {"e1c1", "e1g1"}),
    # The right alone stands for the rook.
    "no-rook": ("4k3/8/8/8/8/8/8/4K3 w K -", {"e1g1"}, {"e1c1"}),
    "no-rooks-both": ("4k3/8/8/8/8/8/8/4K3 w KQ -", {"e1g1", "e1c1"}, set()),
    "no-rights": ("r3k2r/8/8/8/8/8/8/R3K2R w - -", set(), {"e1g1", "e1c1"}),
    "black-rights-only": ("r3k2r/8/8/8/8/8/8/R3K2R w kq -", set(), {"e1g1", "e1c1"}),
    "king-off-e1": ("4k3/8/8/8/8/8/8/R4K1R w KQ -", set(), {"f1h1", "f1d1"}),
    "black-b8-attacked": ("r3k3/8/8/8/8/8/8/1R2K3 b q -", {"e8c8"}, set()),
    "black-f8-attacked": ("4k2r/8/8/8/8/8/8/4KR2 b k -", set(), {"e8g8"}),
    "black-by-pawn": ("r3k2r/3P4/8/8/8/8/8/4K3 b kq -", set(), {"e8g8", "e8c8"}),
}


@pytest.mark.parametrize("fen, listed, missing", CASTLING.values(), ids=CASTLING.keys())
def test_castling(generator, fen, listed, missing):
    moves = legal_from(generator, fen)
    assert listed <= set(moves)
    assert not missing & set(moves)
    assert len(moves) == len(set(moves))


def test_castling_comes_after_king_steps(generator):
    moves = legal_from(generator, "4k3/8/8/8/8/8/8/R3K2R w KQ -")
    assert moves[:7] == ["e1e2", "e1f1", "e1d1", "e1f2", "e1d2", "e1g1", "e1c1"]


# Checks, pins and attacked squares as the legality test sees them.
ATTACKS = {
    # The king may not step along the checking rook's line, even away from it.
    "check-along-rank": ("4k3/8/8/8/8/8/8/r3K2R w K -", "e1e2 e1f2 e1d2"),
    "pinned-bishop": ("4k3/4r3/8/8/8/8/4B3/4K3 w - -", "e1f1 e1d1 e1f2 e1d2"),
    "pinned-rook-along-pin": (
        "4k3/4r3/8/8/8/8/4R3/4K3 w - -",
        "e1f1 e1d1 e1f2 e1d2 e2e3 e2e4 e2e5 e2e6 e2e7",
    ),
    "pinned-bishop-along-diagonal": (
        "4k3/8/8/8/q7/8/2B5/3K4 w - -",
        "d1d2 d1e1 d1c1 d1e2 c2b3 c2a4",
    ),
    "block-or-capture-check": (
        "4k3/8/8/8/8/8/r5R1/K7 w - -",
        "a1a2 a1b1 g2a2",
    ),
    "double-check": ("4k3/8/8/8/8/5n2/8/R3K2r w Q -", "e1e2 e1f2"),
    "knight-check-must-be-captured": ("4k3/8/8/8/8/8/2n5/K1R5 w - -", "a1a2 a1b1 a1b2 c1c2"),
    "pawn-check": ("4k3/8/8/8/8/8/1p6/K7 w - -", "a1a2 a1b1 a1b2"),
    "king-takes-unprotected": ("4k3/8/8/8/8/8/1p6/Kb6 w - -", "a1b1 a1b2"),
    "king-cannot-take-protected": ("4k3/8/8/8/8/8/1p6/K1b5 w - -", "a1a2 a1b1"),
    "bishop-check": ("4k2b/8/8/8/8/8/8/K7 w - -", "a1a2 a1b1"),
    # The square behind the king on the checking line counts as attacked.
    "king-x-ray-on-diagonal": ("4k2b/8/8/8/8/8/1K6/8 w - -", "b2b1 b2b3 b2c2 b2a2 b2a3 b2c1"),
    "kings-diagonal": ("8/8/8/8/8/2k5/8/K7 w - -", "a1a2 a1b1"),
    "own-pieces-block": ("8/8/8/8/8/8/PP6/K7 w - -", "a1b1 a2a3 a2a4 b2b3 b2b4"),
}


@pytest.mark.parametrize("fen, expected", ATTACKS.values(), ids=ATTACKS.keys())
def test_attacks_and_pins(generator, fen, expected):
    assert legal_from(generator, fen) == expected.split()


# En passant: what the flag admits and what the legality test then keeps.
EN_PASSANT = {
    # Taking would empty the fifth rank between the white king and the black rook.
    "rank-pin": ("8/8/8/KPp4r/8/8/8/4k3 w - c6", "a5a4 a5a6 a5b6 b5b6"),
    "resolves-pawn-check": (
        "8/8/8/2k5/3Pp3/8/8/4K3 b - d3",
        "c5c4 c5c6 c5d5 c5b5 c5d6 c5b6 c5b4 c5d4 e4d3",
    ),
    "rank-pin-black": ("8/8/8/8/k2Pp2Q/8/8/3K4 b - d3", "a4a3 a4a5 a4b4 a4b5 a4b3 e4e3"),
    # The pinned pawn may take en passant along its pin line, and only so.
    "along-diagonal-pin": (
        "8/7k/8/8/3Pp3/8/8/1B2K3 b - d3",
        "h7h6 h7h8 h7g7 h7g8 h7g6 e4d3",
    ),
    "off-diagonal-pin": (
        "8/1k6/8/8/3Pp3/8/8/4K2B b - d3",
        "b7b6 b7b8 b7c7 b7a7 b7c8 b7a8 b7a6 b7c6",
    ),
    "wrong-rank": ("4k3/8/8/8/4P3/8/8/4K3 w - d6", "e1e2 e1f1 e1d1 e1f2 e1d2 e4e5"),
    "no-wrap-to-h-file": ("4k3/8/8/P6p/8/8/8/4K3 w - h6", "e1e2 e1f1 e1d1 e1f2 e1d2 a5a6"),
    # The flag alone admits the capture: no pawn needs to stand behind the target.
    "flag-without-pawn": ("4k3/8/8/4P3/8/8/8/4K3 w - d6", "e1e2 e1f1 e1d1 e1f2 e1d2 e5d6 e5e6"),
    # A piece on the flagged target square: the capture and the en-passant move are both
    # listed, and both take the knight.
    "target-holds-opponent": (
        "4k3/8/5n2/4P3/8/8/8/4K3 w - f6",
        "e1e2 e1f1 e1d1 e1f2 e1d2 e5f6 e5f6 e5e6",
    ),
    "target-holds-opponent-black": (
        "4k3/8/8/8/3p4/2N5/8/4K3 b - c3",
        "e8e7 e8f8 e8d8 e8d7 e8f7 d4c3 d4c3 d4d3",
    ),
    # A piece of the mover's own on the target: no capture, yet the flag admits the move.
    "target-holds-own": (
        "4k3/8/5N2/4Pp2/8/8/8/4K3 w - f6",
        "e1e2 e1f1 e1d1 e1f2 e1d2 f6e4 f6g4 f6h5 f6h7 f6g8 f6e8 f6d7 f6d5 e5f6 e5e6",
    ),
    "two-pawns-one-target": (
        "4k3/8/8/3PpP2/8/8/8/4K3 w - e6",
        "e1e2 e1f1 e1d1 e1f2 e1d2 d5e6 d5d6 f5e6 f5f6",
    ),
}


@pytest.mark.parametrize("fen, expected", EN_PASSANT.values(), ids=EN_PASSANT.keys())
def test_en_passant(generator, fen, expected):
    assert legal_from(generator, fen) == expected.split()


def test_en_passant_after_push(generator):
    board = Board("4k3/3p4/8/4P3/8/8/8/4K3 b - -")
    board.push("d7d5")
    assert "e5d6" in legal(generator, board)
    board.push("e1e2")
    board.push("e8e7")
    assert "e5d6" not in legal(generator, board)


def _fault_of(generator, board, internal_fault):
    before, history = board.fen(), history_fens(board)
    with pytest.raises(internal_fault) as info:
        generator(board)
    assert type(info.value) is internal_fault
    assert board.fen() == before
    assert history_fens(board) == history
    return info.value


# The side to move has no king: its king square is taken as 64, from which only the knight
# steps to b7 and c8 and a white pawn's step to b8 can find an attacker.
KINGLESS_LISTS = {
    "no-pieces": "8/8/8/8/8/8/8/7k w - -",
    "knight-c8": "2n4k/8/8/8/8/8/8/R7 w - -",
    "knight-b7": "7k/1n6/8/8/8/8/8/R7 w - -",
    "white-knight-b7": "7K/1N6/8/8/8/8/8/r7 b - -",
    "white-knight-c8": "2N4K/8/8/8/8/8/8/r7 b - -",
    "white-pawn-b8": "1P5K/8/8/8/8/8/8/r7 b - -",
}


@pytest.mark.parametrize("fen", KINGLESS_LISTS.values(), ids=KINGLESS_LISTS.keys())
def test_kingless_side_gets_empty_list(generator, fen):
    assert legal_from(generator, fen) == []


KINGLESS_FAULTS = {
    "knight-alone": "8/8/8/8/8/8/8/N6k w - -",
    # The earlier rook moves are dropped while the knight on c8 stands; taking it faults.
    "attacker-taken": "2n4k/8/8/8/8/8/8/2R5 w - -",
    "black-pawn-b8-does-not-count": "1p5k/8/8/8/8/8/8/R7 w - -",
    "wrapped-knight-steps": "7k/6n1/7n/8/8/8/8/R7 w - -",
    "black-side": "7K/8/8/8/8/8/8/r7 b - -",
    "white-knight-b8": "1N5K/8/8/8/8/8/8/r7 b - -",
}


@pytest.mark.parametrize("fen", KINGLESS_FAULTS.values(), ids=KINGLESS_FAULTS.keys())
def test_kingless_side_faults(generator, internal_fault, fen):
    _fault_of(generator, Board(fen), internal_fault)


def test_kingless_after_capture_keeps_history(generator, internal_fault):
    board = Board("4k3/8/8/8/8/8/4r3/N3K3 b - -")
    board.push("e2e1")  # the black rook takes the white king
    error = _fault_of(generator, board, internal_fault)
    assert error.args and isinstance(error.args[0], str)
    board.pop()
    assert board.fen() == "4k3/8/8/8/8/8/4r3/N3K3 b - -"


def test_malformed_board_restored(generator):
    # Two pieces on one square (a placement of more than 64 squares wraps to a1), two white
    # kings, pawns on the first and last ranks, castling rights with no rooks.
    for fen in (
        "Q/8/8/8/8/8/8/8/K7 w - -",
        "K6k/8/8/8/8/8/8/K7 w KQkq -",
        "P3k2p/8/8/8/8/8/8/p3K2P w KQkq -",
        "4k3/8/8/8/8/8/8/4K3 w KQkq -",
        "4k3/8/8/3pP3/8/8/8/4K3 b KQkq e3",
    ):
        board = Board(fen)
        board.push(legal(generator, board)[0])
        legal(generator, board)


def test_piece_sharing_a_pawns_square_moves_to_the_last_rank(generator):
    # The bishop on c5 shares the square with a pawn, so trying its move to f8 moves the pawn
    # there, with no promotion piece: the call must still answer and restore the board.
    board = Board("r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq -")
    board.push("c4c5")
    board.push("b4c5")
    moves = legal(generator, board)
    assert "c5f8" in moves and "c5c6" in moves


def test_history_untouched_by_every_kind_of_move(generator):
    board = Board("r3k2r/1P6/8/3pP3/8/8/8/R3K2R w KQkq d6")
    for move in ("e5d6", "e8g8", "b7a8q", "f8a8", "e1g1", "g8h8"):
        assert move in legal(generator, board)
        board.push(move)
    assert len(history_fens(board)) == 6
    legal(generator, board)


def test_calls_return_new_lists(generator):
    board = Board()
    first, second = generator(board), generator(board)
    assert first == second and first is not second
    first.clear()
    assert generator(board) == second


def test_keyword_argument(generator):
    assert generator(board=Board()) == EXACT["start"][1].split()


@pytest.mark.parametrize(
    "call",
    [
        lambda g, b: g(),
        lambda g, b: g(b, b),
        lambda g, b: g(b, board=b),
        lambda g, b: g(position=b),
        lambda g, b: g(b.fen()),
        lambda g, b: g(5),
        lambda g, b: g(None),
        lambda g, b: g(g),
    ],
    ids=["none", "two", "both", "wrong-keyword", "str", "int", "None", "generator"],
)
def test_argument_errors_leave_board_alone(generator, call):
    board = Board()
    board.push("e2e4")
    before, history = board.fen(), history_fens(board)
    with pytest.raises(TypeError) as info:
        call(generator, board)
    assert "MoveGenerator.__call__()" in str(info.value)
    assert board.fen() == before and history_fens(board) == history


def test_generators_are_independent():
    first, second = MoveGenerator(), MoveGenerator()
    fens = [START_FEN, *(fen for fen, _ in EXACT.values())]
    for fen in fens:
        assert first(Board(fen)) == second(Board(fen))
    board = Board(EXACT["castling"][0])
    expected = first(board)
    del first
    assert second(board) == expected
    third = MoveGenerator()
    assert third(board) == expected
