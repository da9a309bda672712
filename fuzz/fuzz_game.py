#!/usr/bin/env python3
"""Fuzz target: zelto_rl.Game from arbitrary FEN text, then a sequence of pushes (legal moves by
index, raw move texts, actions), pops and questions, against python-chess.

The first byte picks a start: one of the fuzz positions with counters, or the text of the next
chunk when the byte is odd. A FEN that Game refuses must give ValueError (or TypeError or
UnicodeEncodeError) and nothing else; one it accepts must pass python-chess's status() but for
the faults Game lets through (REFUSED below), and is compared with python-chess's reading of
the game's own fen(). Each following byte is one step; after every step the game must agree
with python-chess on the legal moves, check, the counters, the FEN, the actions and the
outcome with and without claims, and a refused push or action must leave the game as it was.
"""

import sys

import atheris
import chess
import common

with atheris.instrument_imports():
    import zelto_rl

from pettingzoo.classic.chess import chess_utils  # noqa: E402 - after the instrumented import


def start_games() -> list[zelto_rl.Game]:
    """The fuzz positions that a game can reach, with counters."""
    games = []
    for fen in common.fuzz_fens():
        game, _ = common.outcome(lambda: zelto_rl.Game(fen))
        if game is not None:
            games.append(game)
    return games


GAMES = start_games()

# What Game refuses of what python-chess's status() reports: no king or a second one, a pawn on
# the first or last rank, the side not to move in check, an en-passant square no double step
# explains. The rest (more than eight pawns or sixteen pieces, more material than promotions
# give, checks no move could have given) are positions the rules still play, and Game plays
# them as python-chess does, which the steps below check.
REFUSED = 0
for name in (
    "EMPTY_BOARD",
    "EMPTY",
    "MISSING_KING",
    "NO_WHITE_KING",
    "NO_BLACK_KING",
    "TOO_MANY_KINGS",
    "PAWNS_ON_BACKRANK",
    "OPPOSITE_CHECK",
    "INVALID_EP_SQUARE",
):
    REFUSED |= getattr(chess, f"STATUS_{name}", 0)  # the names of python-chess 1.x and 2.x


def outcome_of(board: chess.Board, claim_draw: bool) -> tuple[str, str | None] | None:
    found = board.outcome(claim_draw=claim_draw)
    if found is None:
        return None
    winner = None if found.winner is None else ("white" if found.winner else "black")
    return found.termination.name.lower(), winner


def agree(game: zelto_rl.Game, board: chess.Board, what: str, deep: bool) -> None:
    if game.fen() != board.fen(en_passant="fen"):
        raise common.Mismatch(f"{what}: fen {game.fen()!r} != {board.fen(en_passant='fen')!r}")
    moves = game.legal_moves()
    if sorted(moves) != sorted(m.uci() for m in board.legal_moves):
        raise common.Mismatch(f"{what}: legal moves of {game.fen()!r} differ")
    if game.is_check() != board.is_check():
        raise common.Mismatch(f"{what}: is_check on {game.fen()!r}")
    if game.outcome() != outcome_of(board, False):
        raise common.Mismatch(f"{what}: outcome on {game.fen()!r}")
    if deep:
        if game.outcome(claim_draw=True) != outcome_of(board, True):
            raise common.Mismatch(f"{what}: claimed outcome on {game.fen()!r}")
        if game.is_insufficient_material() != board.is_insufficient_material():
            raise common.Mismatch(f"{what}: insufficient material on {game.fen()!r}")
        actions = game.legal_actions().tolist()
        if actions != sorted(chess_utils.legal_moves(board)):
            raise common.Mismatch(f"{what}: actions of {game.fen()!r} differ")


def refused(call, game: zelto_rl.Game, what: str) -> bool:
    """Runs a call that may be refused; a refusal must be a ValueError, TypeError or (for text
    with a lone surrogate) UnicodeEncodeError that leaves the game as it was. Returns whether
    the call went through."""
    before = (game.fen(), game.moves())
    _, error = common.outcome(call)
    if error is None:
        return True
    if type(error) not in (ValueError, TypeError, UnicodeEncodeError):
        raise common.Mismatch(f"{what}: {type(error).__name__}{error.args!r}")
    if (game.fen(), game.moves()) != before:
        raise common.Mismatch(f"{what}: the refused call changed the game")
    return False


def test_one_input(data: bytes) -> None:
    if len(data) < 2:
        return
    chunks = data[1:].split(b"\n")
    if data[0] & 1:
        text = common.decode(chunks.pop(0))
        game, error = common.outcome(lambda: zelto_rl.Game(text))
        if error is not None:
            if type(error) not in (ValueError, TypeError, UnicodeEncodeError):
                raise common.Mismatch(f"Game({text!r}): {type(error).__name__}{error.args!r}")
            return
    else:
        game = GAMES[data[0] // 2 % len(GAMES)].copy()
    board = chess.Board(game.fen())
    if board.status() & REFUSED:
        raise common.Mismatch(
            f"Game accepted {game.fen()!r}, which python-chess finds invalid ({board.status()!r})"
        )
    steps = b"\n".join(chunks)
    agree(game, board, "start", deep=True)
    for i, step in enumerate(steps[:48]):
        kind, value = step % 6, step // 6
        moves = game.legal_moves()
        if kind <= 1 and moves:
            move = moves[value % len(moves)]
            game.push(move)
            board.push_uci(move)
        elif kind == 2 and moves:
            move = moves[value % len(moves)]
            action = game.action_of(move)
            chess_utils.legal_moves(board)  # makes the mapping action_to_move reads
            if chess_utils.action_to_move(board, action, 0 if board.turn else 1).uci() != move:
                raise common.Mismatch(f"action {action} of {move} on {game.fen()!r}")
            game.push_action(action)
            board.push_uci(move)
        elif kind == 3:
            text = common.decode(steps[i + 1 : i + 7])
            legal = text in {m.uci() for m in board.legal_moves}
            if refused(lambda: game.push(text), game, f"push({text!r})") != legal:
                raise common.Mismatch(f"push({text!r}) on {board.fen()!r}: legal is {legal}")
            if legal:
                board.push_uci(text)
        elif kind == 4:
            action = value * 97 % 5000
            legal = action in set(game.legal_actions().tolist())
            if refused(lambda: game.push_action(action), game, f"push_action({action})") != legal:
                raise common.Mismatch(f"push_action({action}) on {board.fen()!r}: legal is {legal}")
            if legal:
                board.push_uci(game.moves()[-1])
        elif board.move_stack:
            if game.pop() != board.pop().uci():
                raise common.Mismatch(f"pop on {board.fen()!r}")
        else:
            refused(game.pop, game, "pop on a new game")
        agree(game, board, f"step {i}", deep=i % 8 == 7)


def main() -> None:
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
