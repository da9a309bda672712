"""zelto_rl.Game: reading a game's FEN, playing and taking back moves, its surface and its errors.
The rules themselves are checked against python-chess in test_rl_rules.py."""

import copy
import pickle

import pytest
from zelto_chess import Board, MoveGenerator
from zelto_rl import Game, Outcome

START6 = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"


@pytest.mark.parametrize(
    "text, fen",
    [
        (None, START6),
        ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", START6),
        (
            "  rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR\tw KQkq - 7 \u3000 33\n",
            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 7 33",
        ),
        ("4k3/8/8/8/8/8/8/4K3 w - - 12", "4k3/8/8/8/8/8/8/4K3 w - - 12 1"),
        ("4k3/8/8/8/8/8/8/4K3 b - - 0 0", "4k3/8/8/8/8/8/8/4K3 b - - 0 1"),
        # Rights whose king or rook is not in place are dropped; letters in any order.
        ("r3k3/8/8/8/8/8/8/4K2R w qkQK - 0 1", "r3k3/8/8/8/8/8/8/4K2R w Kq - 0 1"),
        ("4k3/8/8/8/8/8/8/R3K2R b KQkq - 3 9", "4k3/8/8/8/8/8/8/R3K2R b KQ - 3 9"),
        (
            "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3",
            "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3",
        ),
    ],
)
def test_fen_is_read_with_its_counters(text, fen):
    game = Game() if text is None else Game(text)
    assert game.fen() == fen
    assert Game(fen=fen).fen() == fen
    assert (game.halfmove_clock, game.fullmove_number) == tuple(map(int, fen.split()[4:]))


FEN = "Invalid fen: "
POSITION = "Invalid position: "


@pytest.mark.parametrize(
    "text, message",
    [
        ("", FEN + "Expected a value, found none"),
        ("8/8/8/8/8/8/8/8 w", FEN + "Expected a value, found none"),
        ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq -", FEN + "Invalid piece type"),
        ("4k3/8/8/8/8/8/8/4K3 W - -", FEN + "Invalid side-to-move"),
        ("4k3/8/8/8/8/8/8/4K3 w KX -", FEN + "Invalid castling specifier"),
        ("4k3/8/8/8/8/8/8/4K3 w - - -1 1", FEN + "Invalid halfmove clock"),
        ("4k3/8/8/8/8/8/8/4K3 w - - x 1", FEN + "Invalid halfmove clock"),
        ("4k3/8/8/8/8/8/8/4K3 w - - 1234567890 1", FEN + "Invalid halfmove clock"),
        ("4k3/8/8/8/8/8/8/4K3 w - - 0 1.5", FEN + "Invalid fullmove number"),
        ("4k3/8/8/8/8/8/8/4K3 w - - 0 1234567890", FEN + "Invalid fullmove number"),
        ("4k3/8/8/8/8/8/8/4K3 w - - 0 1 extra", FEN + "Unexpected field after the fullmove number"),
        # The en-passant square must be behind a pawn that has just advanced two squares.
        ("4k3/8/8/8/4P3/8/8/4K3 b - e6 0 1", FEN + "Invalid en-passant square"),
        ("4k3/8/8/8/4P3/8/8/4K3 b - e 0 1", FEN + "Invalid en-passant square"),
        ("4k3/8/8/8/4P3/8/8/4K3 b - d3 0 1", FEN + "Invalid en-passant square"),
        ("4k3/8/8/8/8/8/8/4K3 w - x6 0 1", FEN + "Invalid en-passant square"),
        ("4k3/8/8/8/4P3/8/8/4K3 b - i3 0 1", FEN + "Invalid en-passant square"),
        # The squares the pawn passed over and left must be empty.
        ("4k3/8/8/8/4P3/8/4P3/4K3 b - e3 0 1", FEN + "Invalid en-passant square"),
        ("4k3/8/8/8/4P3/4n3/8/4K3 b - e3 0 1", FEN + "Invalid en-passant square"),
        ("8/8/8/8/8/8/8/4K3 w - -", POSITION + "black has no king"),
        ("4k3/8/8/8/8/8/8/8 w - -", POSITION + "white has no king"),
        ("4k3/8/8/8/8/8/8/3KK3 w - -", POSITION + "white has more than one king"),
        ("4k2k/8/8/8/8/8/8/4K3 w - -", POSITION + "black has more than one king"),
        ("4k2P/8/8/8/8/8/8/4K3 w - -", POSITION + "a pawn on the first or last rank"),
        ("4k3/8/8/8/8/8/8/p3K3 b - -", POSITION + "a pawn on the first or last rank"),
        ("4k3/4R3/8/8/8/8/8/4K3 w - -", POSITION + "the side not to move is in check"),
        ("N7/8/8/8/8/8/8/k7/K7 w - -", POSITION + "two pieces on one square"),
    ],
)
def test_bad_fen(text, message):
    with pytest.raises(ValueError) as info:
        Game(text)
    assert info.value.args == (message,)


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (
            lambda: Game(None),
            TypeError,
            "Game.__new__() argument 'fen': 'NoneType' object cannot be converted to a Python string",
        ),
        (
            lambda: Game(START6, START6),
            TypeError,
            "Game.__new__() takes at most 1 positional argument (2 given)",
        ),
        (lambda: Game("\ud800"), UnicodeEncodeError, None),
    ],
)
def test_bad_constructor_arguments(call, kind, message):
    with pytest.raises(kind) as info:
        call()
    assert message is None or str(info.value) == message


def test_play_and_take_back():
    game = Game(KIWIPETE)
    moves = game.legal_moves()
    assert moves == MoveGenerator()(Board(KIWIPETE.rsplit(" ", 2)[0]))
    game.push("e1g1")
    game.push("a6e2")
    assert game.fen() == "r3k2r/p1ppqpb1/1n2pnp1/3PN3/1p2P3/2N2Q1p/PPPBbPPP/R4RK1 w kq - 0 2"
    assert game.moves() == ["e1g1", "a6e2"]
    assert game.turn() == "white" and game.halfmove_clock == 0 and game.fullmove_number == 2
    assert game.pop() == "a6e2"
    assert game.pop() == "e1g1"
    assert game.fen() == KIWIPETE and game.legal_moves() == moves
    with pytest.raises(ValueError) as info:
        game.pop()
    assert str(info.value) == "pop() with no move to take back"


def test_counters_follow_the_moves():
    game = Game("4k3/8/8/8/8/8/4P3/4K2R w K - 10 20")
    for move, clock, number in [
        ("h1h2", 11, 20),
        ("e8d8", 12, 21),
        ("e2e4", 0, 21),
        ("d8e8", 1, 22),
        ("h2h8", 2, 22),
    ]:
        game.push(move)
        assert (game.halfmove_clock, game.fullmove_number) == (clock, number), move
    assert game.is_check() and game.outcome() is None


@pytest.mark.parametrize(
    "text, message",
    [
        ("e2e5", "Illegal move: e2e5 is not legal in " + START6),
        ("e2e4q", "Illegal move: e2e4q is not legal in " + START6),
        ("e7e5", "Illegal move: e7e5 is not legal in " + START6),
        (
            "e2e",
            "Invalid chess move: 'e2e' is not a move in coordinate notation (such as "
            "'e2e4' or 'e7e8q')",
        ),
        (
            "E2E4",
            "Invalid chess move: 'E2E4' is not a move in coordinate notation (such as "
            "'e2e4' or 'e7e8q')",
        ),
        (
            "0000",
            "Invalid chess move: '0000' is not a move in coordinate notation (such as "
            "'e2e4' or 'e7e8q')",
        ),
    ],
)
def test_illegal_or_malformed_moves_change_nothing(text, message):
    game = Game()
    with pytest.raises(ValueError) as info:
        game.push(text)
    assert str(info.value) == message
    assert game.fen() == START6 and game.moves() == []


def test_promotions_need_their_piece():
    game = Game("7k/P7/8/8/8/8/8/K7 w - - 0 1")
    with pytest.raises(ValueError):
        game.push("a7a8")
    game.push("a7a8N")  # the piece letter in either case, as Board.push takes it
    assert game.fen() == "N6k/8/8/8/8/8/8/K7 b - - 0 1"


def test_board_and_copy_are_independent():
    game = Game()
    game.push("e2e4")
    board = game.board()
    assert type(board) is Board and board.fen() == game.fen().rsplit(" ", 2)[0]
    board.pop()  # the game's moves are the board's history
    assert board.fen() == Board().fen() and game.moves() == ["e2e4"]
    twin = game.copy()
    twin.push("e7e5")
    assert game.moves() == ["e2e4"] and twin.moves() == ["e2e4", "e7e5"]
    assert twin.pop() == "e7e5" and twin.pop() == "e2e4"
    assert game.fen() == "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"


def test_pickle_and_copy_keep_the_whole_game():
    game = Game("7k/5p1p/5P1P/8/8/5p1p/5P1P/7K w - - 10 30")
    for move in ["h1g1", "h8g8", "g1h1", "g8h8", "h1g1", "h8g8", "g1h1"]:
        game.push(move)  # the next move can repeat the first position a third time
    for twin in [pickle.loads(pickle.dumps(game)), copy.copy(game), copy.deepcopy(game)]:
        assert type(twin) is Game and twin is not game
        assert (twin.fen(), twin.moves()) == (game.fen(), game.moves())
        assert twin.can_claim_draw() == game.can_claim_draw() is True  # the history came too
        assert twin.pop() == "g1h1" and game.moves()[-1] == "g1h1"


def test_a_bad_state_plays_nothing():
    game = Game()
    with pytest.raises(ValueError):
        game.__setstate__(["e2e4", "e7e5", "e1e3"])
    with pytest.raises(TypeError):
        game.__setstate__(5)
    assert game.moves() == []


def test_outcome_is_a_named_tuple():
    game = Game("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1")
    outcome = game.outcome()
    assert outcome == Outcome(("checkmate", "white"))
    assert (outcome.termination, outcome.winner) == ("checkmate", "white")
    assert repr(outcome) == "zelto_rl.Outcome(termination='checkmate', winner='white')"
    assert Game("7k/8/6QK/8/8/8/8/8 b - - 0 1").outcome() == ("stalemate", None)


def test_repetitions_by_shuffling_knights():
    game = Game()
    shuffle = ["g1f3", "g8f6", "f3g1", "f6g8"]
    results = []
    for ply in range(16):
        game.push(shuffle[ply % 4])
        results.append((game.can_claim_draw(), game.outcome(), game.outcome(claim_draw=True)))
    # The start position stands a third time after ply 8; after ply 7 the next move can
    # repeat it a third time, so the claim stands one ply early. Fivefold ends it at ply 16.
    assert [claim for claim, _, _ in results] == [False] * 6 + [True] * 10
    assert results[7][2] == ("threefold_repetition", None) and results[7][1] is None
    assert results[15][1] == ("fivefold_repetition", None)
    assert all(auto is None for _, auto, _ in results[:15])


def test_fifty_move_claim():
    game = Game("4k3/8/8/8/8/8/8/R3K3 w Q - 99 80")
    assert game.can_claim_draw()  # a quiet move brings the clock to 100
    assert game.outcome(claim_draw=True) == ("fifty_moves", None) and game.outcome() is None
    game.push("a1a8")  # check: the clock is 100 and the side to move has moves
    assert game.halfmove_clock == 100 and game.outcome(claim_draw=True) == ("fifty_moves", None)
    assert Game("4k3/8/8/8/8/8/8/R3K3 w Q - 149 80").outcome() is None
    assert Game("4k3/8/8/8/8/8/8/R3K3 w Q - 150 80").outcome() == ("seventyfive_moves", None)


def test_surface():
    game = Game()
    assert repr(game) == f"Game('{START6}')"
    assert Game.__module__ == "zelto_rl" and Game.__doc__ is None
    assert Game.__text_signature__ == f'(fen="{START6}", *, chess960=False)'
    assert game.outcome.__text_signature__ == "($self, *, claim_draw=False)"
    with pytest.raises(TypeError):
        type("Sub", (Game,), {})
    with pytest.raises(AttributeError):
        game.halfmove_clock = 3
    with pytest.raises(TypeError):
        game.outcome(True)
    with pytest.raises(TypeError) as info:
        game.outcome(claim_draw="yes")
    assert str(info.value) == "Game.outcome() argument 'claim_draw' must be a bool, not 'str'"


# ---- argument binding of every Game call: by position or name, and each way to get it wrong


def ok_by_keyword(game):
    game.push(move="e2e4")
    game.push_action(action=game.action_of(move="e7e5"))
    assert game.move_of(action=game.action_of("g1f3")) == "g1f3"
    assert game.san(move="g1f3") == "Nf3" and game.push_san(san="Nf3") == "g1f3"
    assert game.planes(out=None, side_to_move=True).shape == (12, 8, 8)
    assert game.legal_mask(out=None).sum() == len(game.legal_moves())
    assert game.outcome(claim_draw=False) is None
    return game.moves()


class Text(str):
    pass


def test_every_argument_can_be_given_by_name():
    assert ok_by_keyword(Game(fen=START6)) == ["e2e4", "e7e5", "g1f3"]
    # A keyword that is a str subclass names its parameter too.
    game = Game(**{Text("fen"): START6})
    game.push(**{Text("move"): "e2e4"})
    assert game.moves() == ["e2e4"]


def missing(call, name):
    return f"Game.{call}() missing required argument '{name}' (pos 1)"


def invalid(call, name):
    return f"'{name}' is an invalid keyword argument for Game.{call}()"


def twice(call, name):
    return f"argument for Game.{call}() given by name ('{name}') and position (1)"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda g: g.push(), missing("push", "move")),
        (lambda g: g.push("e2e4", "e7e5"), "Game.push() takes at most 1 argument (2 given)"),
        (lambda g: g.push(mov="e2e4"), invalid("push", "mov")),
        (lambda g: g.push("e2e4", move="e2e4"), twice("push", "move")),
        (lambda g: g.push(**{"m\u00f6ve": "e2e4"}), invalid("push", "m\u00f6ve")),
        (lambda g: g.push_action(), missing("push_action", "action")),
        (
            lambda g: g.push_action(1, 2, action=3),
            "Game.push_action() takes at most 1 argument (3 given)",
        ),
        (lambda g: g.action_of(), missing("action_of", "move")),
        (lambda g: g.action_of(moves="e2e4"), invalid("action_of", "moves")),
        (lambda g: g.move_of(), missing("move_of", "action")),
        (lambda g: g.move_of(1, action=1), twice("move_of", "action")),
        (lambda g: g.san(), missing("san", "move")),
        (lambda g: g.san(text="e2e4"), invalid("san", "text")),
        (lambda g: g.push_san(), missing("push_san", "san")),
        (lambda g: g.push_san("e4", "e5"), "Game.push_san() takes at most 1 argument (2 given)"),
        (lambda g: g.outcome(claim=True), invalid("outcome", "claim")),
        (
            lambda g: g.planes(None, None),
            "Game.planes() takes at most 1 positional argument (2 given)",
        ),
        (
            lambda g: g.planes(side_to_move=None),
            "Game.planes() argument 'side_to_move' must be a bool, not 'NoneType'",
        ),
        (lambda g: g.planes(outs=None), invalid("planes", "outs")),
        (
            lambda g: g.legal_mask(None, None),
            "Game.legal_mask() takes at most 1 argument (2 given)",
        ),
        (lambda g: g.legal_mask(output=None), invalid("legal_mask", "output")),
        (lambda g: Game(fen=START6, moves=[]), invalid("__new__", "moves")),
        (lambda g: Game(START6, fen=START6), twice("__new__", "fen")),
        (
            lambda g: Game(START6, START6, fen=START6),
            "Game.__new__() takes at most 1 positional argument (2 given)",
        ),
        (
            lambda g: g.push(b"e2e4"),
            "Game.push() argument 'move': 'bytes' object cannot be converted to a Python string",
        ),
        (
            lambda g: g.action_of(None),
            "Game.action_of() argument 'move': 'NoneType' object cannot be converted to a Python "
            "string",
        ),
        (
            lambda g: g.__setstate__(["e7e5", 7]),
            "Game.__setstate__() argument 'move': 'int' object cannot be converted to a Python "
            "string",
        ),
    ],
)
def test_bad_call_arguments_change_nothing(call, message):
    game = Game()
    game.push("d2d4")
    with pytest.raises(TypeError) as info:
        call(game)
    assert str(info.value) == message
    assert game.moves() == ["d2d4"]


@pytest.mark.parametrize(
    "text, message",
    [
        # Text beyond ASCII is read as UTF-8 and shown as given.
        (
            "e2e4\u2654",
            "Invalid chess move: 'e2e4\u2654' is not a move in coordinate notation "
            "(such as 'e2e4' or 'e7e8q')",
        ),
        (
            "\u00e92\u00e94",
            "Invalid chess move: '\u00e92\u00e94' is not a move in coordinate "
            "notation (such as 'e2e4' or 'e7e8q')",
        ),
        (Text("e2e5"), "Illegal move: e2e5 is not legal in " + START6),
    ],
)
@pytest.mark.parametrize("call", ["push", "action_of", "san"])
def test_move_texts_beyond_ascii(call, text, message):
    game = Game()
    with pytest.raises(ValueError) as info:
        getattr(game, call)(text)
    assert str(info.value) == message
    assert game.moves() == []
    if call == "push":
        game.push(Text("e2e4"))  # a str subclass is text
        assert game.moves() == ["e2e4"]


@pytest.mark.parametrize("call", ["push", "action_of", "san", "push_san", "__setstate__"])
def test_text_that_is_no_utf8_raises_and_changes_nothing(call):
    game = Game()
    argument = ["e2e4", "\ud800"] if call == "__setstate__" else "\ud800"
    with pytest.raises(UnicodeEncodeError):
        getattr(game, call)(argument)
    assert game.moves() == [] and game.fen() == START6


# ---- end of argument binding
