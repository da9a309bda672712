#!/usr/bin/env python3
"""Play seeded random games and save every position, seen from the side to move, as training data.

    python examples/selfplay.py --games 100 --seed 7 --max-plies 200 --out games.npz

Each game starts from the start position; at every ply a move is drawn uniformly from the legal
move list, until the side to move has no legal move (checkmate or stalemate) or the ply limit is
reached. The module keeps no move counters, so there is no fifty-move or repetition rule here.

The file holds one row per position seen:

    planes  bool  (N, 12, 64)  the twelve piece planes, always from the side to move (below)
    moves   str   (N,)         the move played there, in the same frame as the planes
    fens    str   (N,)         the actual position, as fen() writes it (not mirrored)
    game    int32 (N,)         index of the game, from 0
    ply     int32 (N,)         ply of the position within its game, from 0 (even: white to move)

Side to move. With white to move the planes are `board.bitboard()` as they are. With black to
move a copy of the board is reflected first: `reflect()` flips the board top to bottom and
exchanges the colours, so the side to move becomes white and its pieces are always planes 0 to 5,
its pawns always advance towards rank 8. A model trained on these rows sees one kind of position.

The move played is written in the same frame: for black its ranks are mirrored (rank r becomes
rank 9 - r, files and the promotion letter stay), so "e7e5" is stored as "e2e4". Because reflect()
maps every square s to s XOR 56, the mirrored text is exactly the move that white has in the
reflected position, and it is one of `MoveGenerator()(reflected)`.

Because the legal move list comes in a fixed order, the same seed gives the same games on every
machine and with every build.
"""

from __future__ import annotations

import argparse
import random
import sys
import time
from dataclasses import dataclass, field
from typing import TextIO

import numpy as np
import numpy.typing as npt

from zelto_chess import Board, MoveGenerator


def mirror_move(move: str) -> str:
    """The move with its ranks flipped (e7e8q -> e2e1q): the same move seen after reflect()."""
    return f"{move[0]}{9 - int(move[1])}{move[2]}{9 - int(move[3])}{move[4:]}"


def planes_from_side_to_move(board: Board) -> npt.NDArray[np.bool_]:
    """The twelve planes with the side to move as white; the board itself is not changed."""
    if board.turn() == "white":
        return np.array(board.bitboard(), dtype=bool)
    mirrored = board.copy()
    mirrored.reflect()
    return np.array(mirrored.bitboard(), dtype=bool)


@dataclass
class Rows:
    planes: list[npt.NDArray[np.bool_]] = field(default_factory=list)
    moves: list[str] = field(default_factory=list)
    fens: list[str] = field(default_factory=list)
    game: list[int] = field(default_factory=list)
    ply: list[int] = field(default_factory=list)

    def __len__(self) -> int:
        return len(self.moves)

    def save(self, path: str) -> None:
        planes = np.stack(self.planes) if self.planes else np.zeros((0, 12, 64), dtype=bool)
        np.savez_compressed(
            path,
            planes=planes,
            moves=np.array(self.moves, dtype="<U5"),
            fens=np.array(self.fens, dtype=str),
            game=np.array(self.game, dtype=np.int32),
            ply=np.array(self.ply, dtype=np.int32),
        )


def play_game(index: int, generator: MoveGenerator, rng: random.Random, max_plies: int,
              rows: Rows) -> int:
    """Plays one random game from the start position, appending its rows; returns its plies."""
    board = Board()
    for ply in range(max_plies):
        moves = generator(board)
        if not moves:
            return ply
        move = rng.choice(moves)
        rows.planes.append(planes_from_side_to_move(board))
        rows.moves.append(move if board.turn() == "white" else mirror_move(move))
        rows.fens.append(board.fen())
        rows.game.append(index)
        rows.ply.append(ply)
        board.push(move)
    return max_plies


class ProgressBar:
    """A bar drawn in place on a terminal; elsewhere a plain line at every tenth of the work."""

    def __init__(self, total: int, out: TextIO, width: int = 30) -> None:
        self.total = total
        self.out = out
        self.width = width
        self.tty = out.isatty()
        self.last_tenth = -1

    def update(self, done: int, positions: int, seconds: float) -> None:
        tenth = done * 10 // self.total if self.total else 10
        if not self.tty and tenth == self.last_tenth and done != self.total:
            return
        self.last_tenth = tenth
        filled = done * self.width // self.total if self.total else self.width
        rate = positions / seconds if seconds > 0 else 0.0
        text = (f"[{'#' * filled}{'.' * (self.width - filled)}] {done}/{self.total} games, "
                f"{positions:,} positions, {rate:,.0f} positions/s")
        self.out.write(("\r" + text) if self.tty else (text + "\n"))
        self.out.flush()

    def finish(self) -> None:
        if self.tty:
            self.out.write("\n")
            self.out.flush()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        description="Play seeded random games and save the positions from the side to move.")
    parser.add_argument("--games", type=int, default=100, help="number of games (default 100)")
    parser.add_argument("--seed", type=int, default=0, help="random seed (default 0)")
    parser.add_argument("--max-plies", type=int, default=200,
                        help="stop a game after this many plies (default 200)")
    parser.add_argument("--out", default="selfplay.npz",
                        help="output file; numpy adds .npz if it is missing (default selfplay.npz)")
    args = parser.parse_args(argv)
    if args.games < 0 or args.max_plies < 0:
        parser.error("--games and --max-plies must be 0 or more")

    games: int = args.games
    rng = random.Random(args.seed)
    generator = MoveGenerator()
    rows = Rows()
    bar = ProgressBar(games, sys.stdout)
    start = time.perf_counter()
    for index in range(games):
        play_game(index, generator, rng, args.max_plies, rows)
        bar.update(index + 1, len(rows), time.perf_counter() - start)
    seconds = time.perf_counter() - start
    bar.finish()

    rows.save(args.out)
    rate = len(rows) / seconds if seconds > 0 else 0.0
    print(f"wrote {len(rows)} positions from {games} games to {args.out} "
          f"in {seconds:.2f} s ({rate:,.0f} positions/s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
