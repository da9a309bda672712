"""Chess960 mode of Game against python-chess's Board(chess960=True): random games from all
960 starts, the start positions, published perft counts, the castling field both ways, the
4674-action encoding, and standard games left as they were."""

import copy
import io
import pickle
import random
from pathlib import Path

import chess
import chess.pgn
import numpy as np
import pytest
from zelto_rl import Game, VectorEnv, read_pgn
from zelto_rl._native import pgn_rows

DATA = Path(__file__).parent / "data"
SHORT, LONG = 4672, 4673


def outcome_of(board: chess.Board, claim_draw: bool):
    outcome = board.outcome(claim_draw=claim_draw)
    if outcome is None:
        return None
    winner = None if outcome.winner is None else ("white" if outcome.winner else "black")
    return outcome.termination.name.lower(), winner


def castling_action(board: chess.Board, move: chess.Move):
    return LONG if board.is_queenside_castling(move) else SHORT


def choose(board: chess.Board, moves, rng: random.Random):
    """Castling whenever it is legal, else mostly a move of a piece from its back rank (which
    clears the way to castle), a capture now and then to end the game."""
    castles = [m for m in moves if board.is_castling(m)]
    if castles and rng.random() < 0.8:
        return rng.choice(castles)
    back = chess.BB_RANK_1 if board.turn else chess.BB_RANK_8
    developing = [
        m
        for m in moves
        if chess.BB_SQUARES[m.from_square] & back
        and board.piece_type_at(m.from_square) not in (chess.KING, chess.ROOK)
    ]
    if developing and rng.random() < 0.7:
        return rng.choice(developing)
    captures = [m for m in moves if board.is_capture(m)]
    if captures and rng.random() < 0.5:
        return rng.choice(captures)
    return rng.choice(moves)


def compare(game: Game, board: chess.Board, where):
    moves = list(board.legal_moves)
    assert sorted(game.legal_moves()) == sorted(m.uci() for m in moves), where
    # En passant as a standard game writes it: after every advance by two squares.
    assert game.fen() == board.fen(en_passant="fen"), where
    assert game.shredder_fen() == board.shredder_fen(en_passant="fen"), where
    assert game.is_check() == board.is_check(), where
    assert game.outcome(claim_draw=True) == outcome_of(board, True), where
    castles = {castling_action(board, m) for m in moves if board.is_castling(m)}
    actions = game.legal_actions()
    assert len(actions) == len(moves) and set(actions[actions >= SHORT]) == castles, where
    return moves


def play(index: int, seed: int, max_plies: int):
    """A game from start `index` pushed by turns as a move, in SAN and as an action, compared
    with python-chess at every ply; returns how many castling moves it played."""
    rng = random.Random(seed)
    game = Game.chess960_start(index)
    board = chess.Board.from_chess960_pos(index)
    castled = 0
    for ply in range(max_plies):
        where = (index, seed, ply, board.fen())
        moves = compare(game, board, where)
        if board.outcome(claim_draw=True) is not None:
            break
        move = choose(board, moves, rng)
        san = board.san(move)
        assert game.san(move.uci()) == san, where
        if board.is_castling(move):
            castled += 1
            assert game.action_of(move.uci()) == castling_action(board, move), where
        if ply % 3 == 0:
            game.push(move.uci())
        elif ply % 3 == 1:
            assert game.push_san(san) == move.uci(), where
        else:
            action = game.action_of(move.uci())
            assert game.move_of(action) == move.uci(), where
            game.push_action(action)
        board.push(move)
        if ply % 8 == 0:
            again = Game(game.fen(), chess960=True)
            assert again.fen() == game.fen() and again.legal_moves() == game.legal_moves(), where
    return castled


def test_games_from_every_start_agree_with_python_chess():
    """Every start for its opening, where castling is contested, then some to their end."""
    castled = sum(play(index, index, 24) for index in range(960))
    assert castled > 500
    for index in random.Random(960).sample(range(960), 24):
        play(index, 10_000 + index, 400)


def test_starts_are_python_chess_numbering():
    for index in range(960):
        board = chess.Board.from_chess960_pos(index)
        game = Game.chess960_start(index)
        assert game.fen() == board.fen() and game.shredder_fen() == board.shredder_fen()
        assert game.chess960
    assert Game.chess960_start(518).fen() == Game().fen()


@pytest.mark.parametrize("index", [-1, 960, 2**70])
def test_start_index_out_of_range(index):
    with pytest.raises(ValueError, match="0 to 959"):
        Game.chess960_start(index)
    with pytest.raises(TypeError):
        Game.chess960_start(True)


def perft(game: Game, depth: int) -> int:
    if depth == 1:
        return len(game.legal_moves())
    total = 0
    for move in game.legal_moves():
        game.push(move)
        total += perft(game, depth - 1)
        game.pop()
    return total


def perft_cases():
    for line in (DATA / "chess960_perft.txt").read_text().splitlines():
        if line and not line.startswith("#"):
            fen, counts = line.split(";")
            yield fen, [int(c) for c in counts.split()]


@pytest.mark.parametrize("fen, counts", list(perft_cases()))
def test_published_perft_counts(fen, counts):
    game = Game(fen, chess960=True)
    assert game.shredder_fen() == fen
    for depth, count in enumerate(counts[:4], start=1):
        assert perft(game, depth) == count
    assert game.shredder_fen() == fen


# Castling fields and what python-chess reads from them: file letters, K/Q for the outermost
# rook, rights whose rook is missing or on the wrong side of the king (dropped).
CASTLING_FENS = [
    "1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb - 0 1",
    "1r2k1r1/8/8/8/8/8/8/1R2K1R1 w KQkq - 0 1",
    "rr2k1rr/8/8/8/8/8/8/RR2K1RR w BGbg - 0 1",
    "rr2k1rr/8/8/8/8/8/8/RR2K1RR w KQkq - 0 1",
    "4k3/8/8/8/8/8/8/R3K2R w HAh - 0 1",
    "4k3/8/8/8/8/8/8/4KR1R w FH - 0 1",
    "4k3/8/8/8/8/8/8/4KR1R w F - 0 1",
    "4k3/8/8/8/8/8/8/2R1K3 w CD - 0 1",
    "r3k2r/8/8/8/8/8/4K3/R6R w KQkq - 0 1",
    "4k3/8/8/8/8/8/8/4K3 w KQ - 0 1",
    "rk5r/pp4pp/8/8/8/8/PP4PP/RK5R w HAha - 0 1",
    "1r3rkr/8/8/8/8/8/8/1R3RKR w HFhf - 0 1",
    "r1k4r/8/8/8/2q5/8/8/R1K4R w HAha - 0 1",
    "5rkr/8/8/8/8/8/8/5RKR w KQkq - 0 1",
]


@pytest.mark.parametrize("fen", CASTLING_FENS)
def test_castling_fields_read_and_written_as_python_chess(fen):
    board = chess.Board(fen, chess960=True)
    game = Game(fen, chess960=True)
    compare(game, board, fen)
    assert Game(game.shredder_fen(), chess960=True).fen() == game.fen()
    for move in board.legal_moves:
        if board.is_castling(move):
            game.push(move.uci())
            board.push(move)
            compare(game, board, (fen, move))
            game.pop()
            board.pop()


@pytest.mark.parametrize(
    "fen, move",
    [
        # The king stays where it stands: g1 on the h-side, c1 on the a-side.
        ("4k3/8/8/8/8/8/8/6KR w H - 0 1", "g1h1"),
        ("4k3/8/8/8/8/8/8/5RKR w H - 0 1", None),
        ("4k3/8/8/8/8/8/8/RRK5 w B - 0 1", "c1b1"),
        # The rook starts next to the king and moves across it.
        ("4k3/8/8/8/8/8/8/1KR5 w C - 0 1", "b1c1"),
        ("4k3/8/8/8/8/8/8/5RK1 w F - 0 1", "g1f1"),
        # The rook's own path is attacked, which does not matter; the king's is.
        ("1r2k3/8/8/8/8/8/8/R4K2 w A - 0 1", "f1a1"),
        ("3rk3/8/8/8/8/8/8/R4K2 w A - 0 1", None),
        ("2r1k3/8/8/8/8/8/8/RK6 w A - 0 1", None),
        # A piece between king and rook that the king does not cross still blocks.
        ("4k3/8/8/8/8/8/8/RBK5 w A - 0 1", None),
        # A rook pinned along the back rank against the king's square after castling.
        ("4k3/8/8/8/8/8/8/1RK4q w B - 0 1", None),
        # An e-file king, "e1g1" read as castling with the corner rook.
        ("4k3/8/8/8/8/8/8/4K2R w H - 0 1", "e1g1"),
    ],
)
def test_castling_conditions(fen, move):
    board = chess.Board(fen, chess960=True)
    game = Game(fen, chess960=True)
    compare(game, board, fen)
    castles = [m.uci() for m in board.legal_moves if board.is_castling(m)]
    assert (move is None) == (not castles)
    if move is not None:
        game.push(move)
        board.push_uci(move)
        compare(game, board, fen)


def test_castling_and_the_king_move_to_the_same_square_have_two_actions():
    """King f1, rook h1: the king's step to g1 and castling both land it on g1."""
    fen = "4k3/8/8/8/8/8/8/5K1R w H - 0 1"
    game = Game(fen, chess960=True)
    assert {"f1g1", "f1h1"} <= set(game.legal_moves())
    step = game.action_of("f1g1")
    assert step < SHORT and game.action_of("f1h1") == SHORT
    assert game.move_of(step) == "f1g1" and game.move_of(SHORT) == "f1h1"
    assert game.san("f1h1") == "O-O" and game.san("f1g1") == "Kg1"
    mask = game.legal_mask()
    assert mask.shape == (4674,) and mask[SHORT] == 1 and mask[LONG] == 0
    assert np.flatnonzero(mask).tolist() == game.legal_actions().tolist()
    with pytest.raises(ValueError, match="Illegal action"):
        game.move_of(LONG)
    with pytest.raises(ValueError, match="0 to 4673"):
        game.move_of(4674)
    # The queen-like action of the king's move onto the rook's square names no move.
    game.push("f1h1")
    assert game.fen() == "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"


def test_standard_games_keep_4672_actions_and_refuse_chess960_castling():
    game = Game("4k3/8/8/8/8/8/8/4K2R w K - 0 1")
    assert not game.chess960 and game.legal_mask().shape == (4672,)
    assert "e1g1" in game.legal_moves()
    before = game.fen()
    with pytest.raises(ValueError, match="Illegal move"):
        game.push("e1h1")
    with pytest.raises(ValueError, match="0 to 4671"):
        game.move_of(SHORT)
    with pytest.raises(ValueError):
        Game("4k3/8/8/8/8/8/8/4K2R w H - 0 1")
    assert game.fen() == before and game.moves() == []


@pytest.mark.parametrize("field", ["X", "KQkqK", "ABGHabgh", "kK", "KQi", "1", "Kk-"])
def test_castling_field_that_names_no_file(field):
    with pytest.raises(ValueError, match="Invalid fen"):
        Game(f"4k3/8/8/8/8/8/8/4K2R w {field} - 0 1", chess960=True)
    with pytest.raises(ValueError):
        chess.Board(f"4k3/8/8/8/8/8/8/4K2R w {field} - 0 1", chess960=True)


def test_copy_pickle_pop_and_board_keep_chess960():
    game = Game.chess960_start(518)
    for move in ["e2e4", "e7e5", "g1f3", "g8f6", "f1c4", "f8c5", "e1h1", "e8h8", "d2d4"]:
        game.push(move)
    for other in (game.copy(), copy.deepcopy(game), pickle.loads(pickle.dumps(game))):
        assert other.chess960 and other.fen() == game.fen() and other.moves() == game.moves()
    assert "Game('" in repr(game) and repr(game).endswith("chess960=True)")
    assert game.board().fen().split()[2] == "-"
    fens = []
    board = chess.Board.from_chess960_pos(518)
    for move in game.moves():
        fens.append(board.fen(en_passant="fen"))
        board.push_uci(move)
    while game.moves():
        game.pop()
        assert game.fen() == fens.pop()


def test_standard_games_are_unchanged():
    """Standard games played with and without the mode's code paths give the same answers as
    before: the same moves, FEN, actions and SAN as python-chess in standard chess."""
    rng = random.Random(7)
    for _ in range(20):
        game, board = Game(), chess.Board()
        for _ in range(120):
            moves = list(board.legal_moves)
            if not moves:
                break
            assert sorted(game.legal_moves()) == sorted(m.uci() for m in moves)
            assert game.fen() == board.fen(en_passant="fen")
            assert game.shredder_fen() == board.shredder_fen(en_passant="fen")
            assert game.legal_mask().shape == (4672,) and game.legal_actions().max() < 4672
            move = choose(board, moves, rng)
            assert game.san(move.uci()) == board.san(move)
            game.push(move.uci())
            board.push(move)


def test_vector_env_starts_from_the_960_and_masks_follow_the_games():
    starts = {Game.chess960_start(i).fen() for i in range(960)}
    env = VectorEnv(16, seed=5, chess960=True, observation="planes", max_plies=30)
    _, mask = env.reset()
    assert env.chess960 and mask.shape == (16, 4674)
    first = [env.fen(i) for i in range(16)]
    assert set(first) <= starts and len(set(first)) > 8
    # A game that ends starts again at the step after (its action is not looked at).
    restart, ended = np.ones(16, dtype=bool), np.zeros(16, dtype=bool)
    castled = 0
    drawn = set()
    for _ in range(150):
        for i in range(16):
            fen = env.fen(i)
            if restart[i]:
                assert fen in starts
                drawn.add(fen)
            game = Game(fen, chess960=True)
            assert np.flatnonzero(mask[i]).tolist() == game.legal_actions().tolist()
        actions = env.sample_actions()
        castled += int((actions[~ended] >= SHORT).sum())
        _, mask, _, terminated, truncated = env.step(actions)
        restart, ended = ended, terminated | truncated
    assert castled > 0 and len(drawn) > 40
    with pytest.raises(ValueError, match="0 to 4673"):
        env.step(np.full(16, 4674))
    again = VectorEnv(16, seed=5, chess960=True)
    again.reset()
    assert [again.fen(i) for i in range(16)] == first
    assert VectorEnv(4).reset()[1].shape == (4, 4672)


# ---- PGN: Chess960 games by their Variant header (python-chess's names) or their FEN


def chess960_pgn(index: int, seed: int, variant: str | None, plies: int = 60):
    """A game from start `index` with castling preferred, as python-chess exports it."""
    rng = random.Random(seed)
    board = chess.Board.from_chess960_pos(index)
    game = chess.pgn.Game.from_board(board)
    node = game
    for _ in range(plies):
        moves = list(board.legal_moves)
        if not moves:
            break
        move = choose(board, moves, rng)
        node = node.add_variation(move)
        board.push(move)
    if variant is None:
        del game.headers["Variant"]
    else:
        game.headers["Variant"] = variant
    game.headers["Result"] = "1/2-1/2"
    return str(game)


@pytest.mark.parametrize(
    "variant", ["Chess960", "chess 960", "Fischerandom", "fischerrandom", "Fischer Random", None]
)
def test_pgn_chess960_games_read_as_python_chess_reads_them(variant):
    texts = [chess960_pgn(index, index, variant) for index in (0, 17, 359, 518, 959)]
    text = "\n\n".join(texts) + "\n"
    games = list(read_pgn(text.encode()))
    rows, counts = pgn_rows(text.encode())
    for i, (ours, pgn) in enumerate(zip(games, texts, strict=True)):
        peer = chess.pgn.read_game(io.StringIO(pgn))
        moves = [m.uci() for m in peer.mainline_moves()]
        assert ours.moves == moves and not ours.errors, (variant, i, ours.errors)
        # Without a Variant header only a FEN whose castling standard chess cannot have tells
        # a Chess960 game (the standard position's does not, and plays as standard chess).
        fen = peer.headers.get("FEN", chess.STARTING_FEN)
        game = Game(fen, chess960=peer.board().chess960)
        actions = []
        for move in moves:
            actions.append(game.action_of(move))
            game.push(move)
        assert rows["action"][rows["game"] == i].tolist() == actions
    assert counts["used"] == len(texts)
    assert {SHORT, LONG} & set(rows["action"].tolist())


def test_pgn_other_variants_are_still_passed_over():
    text = b'[Variant "Atomic"]\n[Result "1-0"]\n\n1. e4 e5 1-0\n'
    (game,) = read_pgn(text)
    assert game.moves == [] and "not supported" in game.errors[0]
