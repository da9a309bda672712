"""Calls into zelto_rl for the memory checks: every function and method on its success path
and on its error paths. Read by tests/test_rl_leaks.py and the valgrind workload in .ci/; it
imports nothing but the modules under test and NumPy, so that it also serves outside pytest."""

from __future__ import annotations

import numpy as np
from zelto_chess import Board
from zelto_rl import Game, planes, planes_batch

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
PROMOTIONS = "n1n4k/1P6/8/8/8/8/6p1/K4N1N b - - 0 1"
SHUFFLE = "7k/5p1p/5P1P/8/8/5p1p/5P1P/7K w - - 96 1"


def succeeding_calls() -> None:
    boards = [Board(), Board(KIWIPETE.rsplit(" ", 2)[0])]
    out = np.zeros((3, 12, 8, 8), dtype=np.uint8)
    planes(boards[1], out[0], side_to_move=True)
    planes_batch(boards, out)
    planes_batch(boards)
    for fen in [KIWIPETE, PROMOTIONS, SHUFFLE]:
        game = Game(fen)
        mask = np.zeros(4672, dtype=np.int8)
        for ply in range(24):
            moves = game.legal_moves()
            if not moves or game.outcome(claim_draw=True) is not None:
                break
            game.legal_actions()
            game.legal_mask(mask)
            action = game.action_of(moves[ply % len(moves)])
            game.move_of(action)
            game.push_action(action) if ply % 2 else game.push(moves[ply % len(moves)])
            game.is_check()
            game.is_insufficient_material()
            game.can_claim_draw()
            game.planes(side_to_move=True)
            game.fen()
            repr(game)
        game.board().copy()
        twin = game.copy()
        game.moves()
        while twin.moves():
            twin.pop()
        (game.halfmove_clock, game.fullmove_number, game.turn())


def failing_calls() -> int:
    """Runs every failing call; returns how many failed as they should."""
    game = Game()
    board = Board()
    calls = [
        lambda: Game("8/8/8/8/8/8/8/8 w - -"),
        lambda: Game("4k3/8/8/8/8/8/8/4K3 w - - x"),
        lambda: Game("4k3/8/8/8/8/8/8/4KX2 w - -"),
        lambda: Game(None),  # type: ignore[arg-type]
        lambda: Game("\ud800"),
        lambda: game.push("e2e5"),
        lambda: game.push("zz"),
        lambda: game.push(5),  # type: ignore[arg-type]
        lambda: game.pop(),
        lambda: game.move_of(4672),
        lambda: game.move_of(0),
        lambda: game.push_action(1.5),  # type: ignore[arg-type]
        lambda: game.action_of("a1a1"),
        lambda: game.legal_mask(np.zeros(3, np.int8)),
        lambda: game.outcome(claim_draw=1),  # type: ignore[arg-type]
        lambda: game.planes(np.zeros((12, 8, 8), np.float64)),  # type: ignore[arg-type]
        lambda: planes("board"),  # type: ignore[arg-type]
        lambda: planes(board, np.zeros((12, 64), bool)),  # type: ignore[arg-type]
        lambda: planes_batch([board, 3]),  # type: ignore[list-item]
        lambda: planes_batch([board, board], np.zeros((1, 12, 8, 8), bool)),
    ]
    failed = 0
    for call in calls:
        try:
            call()
        except (TypeError, ValueError):
            failed += 1
    return failed
