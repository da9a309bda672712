"""Game.san and Game.push_san against python-chess's Board.san and parse_san."""

import random

import chess
import pytest
from zelto_rl import Game

# Positions where the forms differ: three queens and two rooks reaching one square, four
# knights around one square, promotions with and without capture and check, both castlings,
# en passant, and mates.
CROWDED = [
    chess.STARTING_FEN,
    "7k/8/8/1Q1Q4/8/1Q1Q4/8/K7 w - - 0 1",
    "1k6/8/8/3N1N2/2N3N1/8/2N1N3/K7 w - - 0 1",
    "4k3/R6R/8/8/8/8/r6r/4K3 w - - 0 1",
    "r3k2r/pPpp1ppp/8/3Pp3/8/8/P1PPPPPP/R3K2R w KQkq e6 0 1",
    "1r2k3/P1P5/8/8/8/8/p1p5/1R2K3 b - - 0 1",
]


def random_walks(seed, walks, plies):
    rng = random.Random(seed)
    for fen in CROWDED * walks:
        board = chess.Board(fen)
        for _ in range(plies):
            if board.is_game_over():
                break
            yield board
            board.push(rng.choice(list(board.legal_moves)))


@pytest.mark.parametrize("seed", [1, 2])
def test_san_and_push_san_agree_with_python_chess_on_every_legal_move(seed):
    checked = 0
    for board in random_walks(seed, walks=6, plies=80):
        game = Game(board.fen())
        for move in board.legal_moves:
            san = board.san(move)
            assert game.san(move.uci()) == san, (board.fen(), move)
            after = game.copy()
            assert after.push_san(san) == move.uci(), (board.fen(), san)
            checked += 1
    assert checked > 10_000


PROMOTION = "1r2k3/P7/8/8/8/8/8/4K2R w K - 0 1"
KNIGHTS = "4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1"


@pytest.mark.parametrize(
    "fen, text",
    [
        (chess.STARTING_FEN, "e4"),
        (chess.STARTING_FEN, "e4+"),
        (chess.STARTING_FEN, "e4#"),
        (chess.STARTING_FEN, "e2e4"),
        (chess.STARTING_FEN, "e2-e4"),
        (chess.STARTING_FEN, "xe4"),
        (chess.STARTING_FEN, "Ng1f3"),
        (chess.STARTING_FEN, "N1f3"),
        (chess.STARTING_FEN, "Ngf3"),
        (chess.STARTING_FEN, "Nxf3"),
        (chess.STARTING_FEN, "g1f3"),
        (chess.STARTING_FEN, "2e4"),
        (PROMOTION, "a8Q"),
        (PROMOTION, "a8=Q"),
        (PROMOTION, "a8=q"),
        (PROMOTION, "a8q"),
        (PROMOTION, "axb8=N"),
        (PROMOTION, "a7b8r"),
        (PROMOTION, "a7a8=B"),
        (PROMOTION, "O-O"),
        (PROMOTION, "0-0"),
        (PROMOTION, "O-O+"),
        (PROMOTION, "e1g1"),
        (PROMOTION, "e1h1"),
        (KNIGHTS, "Nbd2"),
        (KNIGHTS, "N1d2"),
        (KNIGHTS, "Nf3d2"),
    ],
)
def test_push_san_reads_what_python_chess_reads(fen, text):
    board = chess.Board(fen)
    expected = board.parse_san(text)
    game = Game(fen)
    assert game.push_san(text) == expected.uci()
    board.push(expected)
    assert game.fen() == board.fen(en_passant="fen")


@pytest.mark.parametrize("text", ["e4!", "e4?", "e4!!", "e4??", "e4!?", "e4?!", "Nf3+!"])
def test_push_san_takes_a_trailing_annotation(text):
    game = Game()
    assert game.push_san(text) in ("e2e4", "g1f3")


@pytest.mark.parametrize(
    "fen, text, message",
    [
        (chess.STARTING_FEN, "Pe4", "Invalid chess move: 'Pe4' is not a move in SAN"),
        (chess.STARTING_FEN, "nf3", "Invalid chess move: 'nf3' is not a move in SAN"),
        (chess.STARTING_FEN, "e4 ", "Invalid chess move: 'e4 ' is not a move in SAN"),
        (chess.STARTING_FEN, "", "Invalid chess move: '' is not a move in SAN"),
        (chess.STARTING_FEN, "Nf3+#", "Invalid chess move: 'Nf3+#' is not a move in SAN"),
        (chess.STARTING_FEN, "e5", "Illegal move: 'e5' is not legal in rnbqkbnr/"),
        (chess.STARTING_FEN, "O-O", "Illegal move: 'O-O' is not legal in rnbqkbnr/"),
        (chess.STARTING_FEN, "e2e4q", "Illegal move: 'e2e4q' is not legal in "),
        (PROMOTION, "a8", "Illegal move: 'a8' is not legal in "),
        (PROMOTION, "a8=K", "Illegal move: 'a8=K' is not legal in "),
        (
            PROMOTION,
            "a7a8",
            "Illegal move: 'a7a8' promotes without naming the piece (such as a7a8q)",
        ),
        (PROMOTION, "Kg1", "Illegal move: 'Kg1' is not legal in "),
        (KNIGHTS, "Nd2", "Ambiguous move: 'Nd2' could be "),
    ],
)
def test_push_san_refuses_what_python_chess_refuses(fen, text, message):
    with pytest.raises(ValueError):
        chess.Board(fen).parse_san(text)
    game = Game(fen)
    before = (game.fen(), game.moves())
    with pytest.raises(ValueError) as info:
        game.push_san(text)
    assert str(info.value).startswith(message)
    assert (game.fen(), game.moves()) == before


@pytest.mark.parametrize("text", ["--", "Z0", "0000", "@@@@"])
def test_null_moves_are_refused(text):
    """python-chess plays them as a pass; a Game has no pass."""
    assert chess.Board().parse_san(text) == chess.Move.null()
    game = Game()
    with pytest.raises(ValueError, match=f"'{text}' is a null move, which a game cannot play"):
        game.push_san(text)
    assert game.moves() == []


def test_arguments_are_checked():
    game = Game()
    with pytest.raises(TypeError, match="argument 'san'"):
        game.push_san(b"e4")
    with pytest.raises(TypeError):
        game.push_san()
    with pytest.raises(ValueError, match="Illegal move: e2e5 is not legal"):
        game.san("e2e5")
    with pytest.raises(TypeError, match="argument 'move'"):
        game.san(12)
    assert game.moves() == []
