#!/usr/bin/env python3
"""Play seeded random games to their end and save every position, seen from the side to move,
with the move played, its action index and the game's result, as training data.

    python examples/selfplay.py --games 100 --seed 7 --max-plies 200 --out games.npz
    python examples/selfplay.py --games 10000 --workers 8 --out big   # writes big.npz

Each game is a `zelto_rl.Game` from the start position; at every ply a move is drawn uniformly
from the legal ones. A game ends as PettingZoo's chess_v6 ends it: at checkmate, stalemate or
insufficient material, and at every draw that could be claimed (the fifty-move rule and
threefold repetition, counting a claim that the next move would make good), so at the latest
at the seventy-five-move rule and fivefold repetition: `Game.outcome(claim_draw=True)` is
asked before every move. A game still going after --max-plies moves is cut there (truncated,
termination "max_plies"): its rows carry no result (value 0).

The file holds one row per position seen, N in all:

    planes   uint8 (N, 12, 8)  the twelve piece planes from the side to move, bit-packed (below)
    moves    str   (N,)        the move played there, in the same frame as the planes
    actions  int32 (N,)        the move's index among the 4672 actions (Game.action_of)
    fens     str   (N,)        the actual position, six fields as Game.fen() writes it
    game     int32 (N,)        index of the game, from 0
    ply      int32 (N,)        ply of the position within its game, from 0 (even: white to move)
    value    int8  (N,)        the result for the side to move there: 1 won, -1 lost, 0 drawn
                               or truncated

and one row per game, G in all:

    result       int8  (G,)    the result for white: 1 white won, -1 black won, 0 otherwise
    termination  str   (G,)    Outcome.termination ("checkmate", "threefold_repetition", ...),
                               or "max_plies" for a game cut by the limit
    length       int32 (G,)    the number of rows (moves played) of the game

The planes are those of `Game.planes(side_to_move=True)`, (12, 8, 8) bools as `reflect()` on a
copy would give them: the side to move plays up the board as white, its pieces in planes 0 to
5. Each plane's 64 squares (a1, b1, ..., h8) are packed into 8 bytes by `np.packbits`:

    with np.load("games.npz") as data:
        planes = np.unpackbits(data["planes"], axis=-1).reshape(-1, 12, 8, 8).view(bool)
        values, actions = data["value"], data["actions"]

The move played is written in the same frame: for black its ranks are mirrored (rank r becomes
rank 9 - r, files and the promotion letter stay), so "e7e5" is stored as "e2e4"; it is the move
white has in the reflected position. The action is in that frame too, as chess_v6 numbers it.

Because the legal move list comes in a fixed order, the same seed gives the same games on every
machine and with every build. Each game draws its moves from a random source of its own, seeded
with the run's seed and the game's index, so the games can be played in any number of processes
(--workers, default: the usable cores). The workers compress their own rows, in blocks of
BLOCK_GAMES games cut at the same game indices whatever the number of workers, and the parent
only joins the compressed bytes (examples/npz_pieces.py): the file is byte for byte the same
for every number of workers. The output path is tried before the first game is played.
"""

from __future__ import annotations

import argparse
import errno
import os
import random
import sys
import tempfile
import time
from collections.abc import Iterator, Sequence
from contextlib import closing
from dataclasses import dataclass, field
from pathlib import Path
from typing import IO

import npz_pieces
import numpy as np
import numpy.typing as npt
from npz_pieces import Member, Piece
from parallel import run_jobs
from zelto_rl import Game
from zelto_rl._progress import Progress
from zelto_rl.shards import write_atomic

# Games per compressed block: the unit the file's bytes are cut at, whoever plays them.
BLOCK_GAMES = 32
TRUNCATED = "max_plies"
TERMINATION_WIDTH = 21  # "insufficient_material", the longest termination


_FLIPPED_RANKS = str.maketrans("12345678", "87654321")


def mirror_move(move: str) -> str:
    """The move with its ranks flipped (e7e8q -> e2e1q): the same move seen after reflect()."""
    return move.translate(_FLIPPED_RANKS)


def game_rng(seed: int, index: int) -> random.Random:
    """The random source of one game: a function of the run's seed and the game's index only,
    so a game is the same whichever process plays it and in whatever order."""
    return random.Random(f"{seed}:{index}")


def row_layout(max_plies: int) -> dict[str, tuple[np.dtype, tuple[int, ...]]]:
    """Each array's dtype and the shape of one row, games' arrays last; the FEN's width is
    the longest a position of the run can have (the fullmove number grows with the plies)."""
    fen_width = 86 + len(str(max_plies // 2 + 1))
    return {
        "planes": (np.dtype(np.uint8), (12, 8)),
        "moves": (np.dtype("<U5"), ()),
        "actions": (np.dtype("<i4"), ()),
        "fens": (np.dtype(f"<U{fen_width}"), ()),
        "game": (np.dtype("<i4"), ()),
        "ply": (np.dtype("<i4"), ()),
        "value": (np.dtype("i1"), ()),
        "result": (np.dtype("i1"), ()),
        "termination": (np.dtype(f"<U{TERMINATION_WIDTH}"), ()),
        "length": (np.dtype("<i4"), ()),
    }


GAME_ARRAYS = ("result", "termination", "length")


class PlaneRows:
    """A (rows, 12, 8, 8) bool buffer that Game.planes writes into, kept from game to game and
    doubled when a game outgrows it."""

    def __init__(self, rows: int = 256) -> None:
        self.array = np.empty((rows, 12, 8, 8), dtype=bool)

    def row(self, index: int) -> npt.NDArray[np.bool_]:
        if index == len(self.array):
            grown = np.empty((2 * index, 12, 8, 8), dtype=bool)
            grown[:index] = self.array
            self.array = grown
        row: npt.NDArray[np.bool_] = self.array[index]
        return row

    def packed(self, count: int) -> npt.NDArray[np.uint8]:
        return np.packbits(self.array[:count].reshape(count, 12, 64), axis=-1)


@dataclass
class PlayedGame:
    """The rows of one game, a position per ply from the side to move, and how it ended."""

    index: int
    planes: npt.NDArray[np.uint8]  # (plies, 12, 8), bit-packed
    moves: list[str]
    actions: list[int]
    fens: list[str]
    termination: str
    winner: str | None  # "white", "black", or None for a draw or a truncated game

    def __len__(self) -> int:
        return len(self.moves)

    @property
    def result(self) -> int:
        return {"white": 1, "black": -1, None: 0}[self.winner]


def play_game(index: int, seed: int, max_plies: int, rows: PlaneRows | None = None) -> PlayedGame:
    """Plays game `index` of the run with `seed` from the start position to its end."""
    rng = game_rng(seed, index)
    rows = rows or PlaneRows()
    game = Game()
    moves: list[str] = []
    actions: list[int] = []
    fens: list[str] = []
    outcome = None
    for ply in range(max_plies + 1):
        outcome = game.outcome(claim_draw=True)
        if outcome is not None or ply == max_plies:
            break
        move = rng.choice(game.legal_moves())
        game.planes(rows.row(ply), side_to_move=True)
        moves.append(move if ply % 2 == 0 else mirror_move(move))
        actions.append(game.action_of(move))
        fens.append(game.fen())
        game.push(move)
    if outcome is None:
        return PlayedGame(index, rows.packed(len(moves)), moves, actions, fens, TRUNCATED, None)
    return PlayedGame(
        index, rows.packed(len(moves)), moves, actions, fens, outcome.termination, outcome.winner
    )


def game_arrays(games: Sequence[PlayedGame], max_plies: int) -> dict[str, npt.NDArray[np.generic]]:
    """The file's arrays for these games, games in the order given."""
    layout = row_layout(max_plies)
    lengths = np.array([len(g) for g in games], dtype=np.int64)
    results = np.array([g.result for g in games], dtype=np.int8)
    ply = np.arange(lengths.sum()) - np.repeat(np.cumsum(lengths) - lengths, lengths)
    data: dict[str, npt.NDArray[np.generic]] = {
        "planes": np.concatenate([g.planes for g in games]) if games else np.zeros((0, 12, 8)),
        "moves": np.array([m for g in games for m in g.moves]),
        "actions": np.array([a for g in games for a in g.actions]),
        "fens": np.array([f for g in games for f in g.fens]),
        "game": np.repeat(np.array([g.index for g in games]), lengths),
        "ply": ply,
        # White's result for white's rows (even plies), the other sign for black's.
        "value": np.repeat(results, lengths) * np.where(ply % 2 == 0, 1, -1),
        "result": results,
        "termination": np.array([g.termination for g in games]),
        "length": lengths,
    }
    return {
        name: np.ascontiguousarray(array, dtype=layout[name][0]) for name, array in data.items()
    }


@dataclass
class Block:
    """Compressed rows of a run of consecutive games, one piece per array of the file."""

    first: int  # index of the first game
    games: int
    positions: int
    pieces: dict[str, Piece] = field(default_factory=dict)

    @staticmethod
    def join(blocks: Sequence[Block]) -> Block:
        """Consecutive blocks as one; the bytes are those of the blocks, in order."""
        names = blocks[0].pieces if blocks else {}
        return Block(
            blocks[0].first if blocks else 0,
            sum(b.games for b in blocks),
            sum(b.positions for b in blocks),
            {name: npz_pieces.join([b.pieces[name] for b in blocks]) for name in names},
        )


def play_block(first: int, count: int, seed: int, max_plies: int) -> Block:
    """Games first .. first + count - 1, their arrays compressed into one block."""
    rows = PlaneRows()
    games = [play_game(index, seed, max_plies, rows) for index in range(first, first + count)]
    arrays = game_arrays(games, max_plies)
    return Block(
        first,
        count,
        sum(len(g) for g in games),
        {name: npz_pieces.compress(array.tobytes()) for name, array in arrays.items()},
    )


def play_blocks(first: int, count: int, seed: int, max_plies: int, games: int) -> Block:
    """The blocks that start at games first, first + BLOCK_GAMES, ... (`count` of them, none
    past game `games` - 1), joined: the unit of work one worker task does."""
    starts = range(first, min(first + count * BLOCK_GAMES, games), BLOCK_GAMES)
    return Block.join(
        [play_block(start, min(BLOCK_GAMES, games - start), seed, max_plies) for start in starts]
    )


def play_task(task: tuple[int, int, int, int, int]) -> Block:
    """A worker's job: (first game, blocks, seed, max_plies, games in the run)."""
    return play_blocks(*task)


# The most blocks one task plays: a long run still reports progress, and a stop drops little.
TASK_BLOCKS = 4


def tasks_for(
    games: int, seed: int, max_plies: int, workers: int
) -> list[tuple[int, int, int, int, int]]:
    """The run cut into tasks of whole blocks: at least four per worker, so that the last ones
    to finish leave little idle time, and no more than needed, since the parent joins each."""
    blocks = -(-games // BLOCK_GAMES)
    per_task = min(TASK_BLOCKS, max(1, blocks // (4 * workers)))
    step = per_task * BLOCK_GAMES
    return [(first, per_task, seed, max_plies, games) for first in range(0, games, step)]


def play_games(games: int, seed: int, max_plies: int, workers: int) -> Iterator[Block]:
    """The games' blocks in index order, played here (one worker) or in a pool of processes."""
    tasks = tasks_for(games, seed, max_plies, workers)
    if workers == 1 or len(tasks) <= 1:
        for task in tasks:
            yield play_task(task)
        return
    with closing(run_jobs(play_task, tasks, workers)) as outcomes:
        for outcome in outcomes:
            if outcome.error is not None:
                raise outcome.error
            assert outcome.value is not None
            yield outcome.value


def write_blocks(file: IO[bytes], blocks: Sequence[Block], max_plies: int) -> None:
    """The blocks' arrays as one .npz that np.load reads; the same blocks, the same bytes."""
    positions = sum(block.positions for block in blocks)
    games = sum(block.games for block in blocks)
    members = []
    for name, (dtype, row) in row_layout(max_plies).items():
        count = games if name in GAME_ARRAYS else positions
        members.append(Member(name, dtype, (count, *row), [b.pieces[name] for b in blocks]))
    npz_pieces.write_npz(file, members)


class Output:
    """The output file, made sure of before any game is played: its folder is tried with a
    temporary file (so a missing or read-only folder is found before the work), and the file
    is written whole when the games are done, to a temporary name beside it and renamed
    (`zelto_rl.shards.write_atomic`); an interrupted run leaves any earlier file as it was.
    """

    def __init__(self, path: Path) -> None:
        self.path = path
        if path.is_dir():
            raise IsADirectoryError(errno.EISDIR, "Is a directory", str(path))
        with tempfile.TemporaryFile(dir=path.parent):
            pass

    def commit(self, blocks: Sequence[Block], max_plies: int) -> None:
        write_atomic(self.path, lambda file: write_blocks(file, blocks, max_plies))

    def discard(self) -> None:
        """Nothing to remove: no file is made before commit()."""


def output_path(name: str) -> Path:
    """np.savez's rule, kept so that the name the user reads is the file that is written."""
    return Path(name if name.endswith(".npz") else name + ".npz")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        description="Play seeded random games and save the positions from the side to move."
    )
    parser.add_argument("--games", type=int, default=100, help="number of games (default 100)")
    parser.add_argument("--seed", type=int, default=0, help="random seed (default 0)")
    parser.add_argument(
        "--max-plies", type=int, default=200, help="cut a game after this many plies (default 200)"
    )
    parser.add_argument(
        "--out",
        default="selfplay.npz",
        help="output file; .npz is added if it is missing (default selfplay.npz)",
    )
    parser.add_argument(
        "--workers",
        type=int,
        default=len(os.sched_getaffinity(0)),
        help="processes that play the games (default: the usable cores)",
    )
    args = parser.parse_args(argv)
    if args.games < 0 or args.max_plies < 0:
        parser.error("--games and --max-plies must be 0 or more")
    if args.workers < 1:
        parser.error("--workers must be 1 or more")

    path = output_path(args.out)
    try:
        output = Output(path)
    except OSError as error:
        print(f"selfplay.py: cannot write {path}: {error.strerror}", file=sys.stderr)
        return 2

    games: int = args.games
    workers = min(args.workers, max(-(-games // BLOCK_GAMES), 1))
    blocks: list[Block] = []
    done = positions = 0
    progress = Progress(sys.stdout, total=games)
    start = time.perf_counter()
    try:
        for block in play_games(games, args.seed, args.max_plies, workers):
            blocks.append(block)
            done += block.games
            positions += block.positions
            seconds = time.perf_counter() - start
            rate = positions / seconds if seconds > 0 else 0.0
            progress.status(
                f"{progress.bar(done)} {done}/{games} games, "
                f"{positions:,} positions, {rate:,.0f} positions/s",
                done,
            )
        progress.finish()
        output.commit(blocks, args.max_plies)
        seconds = time.perf_counter() - start
    except KeyboardInterrupt:
        output.discard()
        progress.finish()
        print(
            f"selfplay.py: interrupted after {done} games; {output.path} not written",
            file=sys.stderr,
        )
        return 130
    except BaseException:
        output.discard()
        raise

    rate = positions / seconds if seconds > 0 else 0.0
    processes = "1 process" if workers == 1 else f"{workers} processes"
    print(
        f"wrote {positions} positions from {games} games to {output.path} "
        f"in {seconds:.2f} s ({rate:,.0f} positions/s, {processes}, file written)"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
