#!/usr/bin/env python3
"""Play seeded random games and save every position, seen from the side to move, as training data.

    python examples/selfplay.py --games 100 --seed 7 --max-plies 200 --out games.npz
    python examples/selfplay.py --games 10000 --workers 8 --out big   # writes big.npz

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
machine and with every build. Each game draws its moves from a random source of its own, seeded
with the run's seed and the game's index, so the games can be played in any number of processes
(--workers, default: the usable cores; each worker has one MoveGenerator) and the file is byte
for byte the same for every number. The output path is tried before the first game is played.
"""

from __future__ import annotations

import argparse
import errno
import os
import random
import sys
import tempfile
import time
import zipfile
from collections.abc import Iterator
from contextlib import closing
from dataclasses import dataclass
from pathlib import Path
from typing import IO, Any, TextIO

import numpy as np
import numpy.typing as npt

from parallel import process_generator, run_jobs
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
class Game:
    """The rows of one game: a position per ply, from the side to move."""

    index: int
    planes: npt.NDArray[np.bool_]  # (plies, 12, 64)
    moves: list[str]
    fens: list[str]

    def __len__(self) -> int:
        return len(self.moves)


def game_rng(seed: int, index: int) -> random.Random:
    """The random source of one game: a function of the run's seed and the game's index only,
    so a game is the same whichever process plays it and in whatever order."""
    return random.Random(f"{seed}:{index}")


def play_game(index: int, seed: int, max_plies: int, generator: MoveGenerator) -> Game:
    """Plays game `index` of the run with `seed` from the start position."""
    rng = game_rng(seed, index)
    board = Board()
    planes: list[npt.NDArray[np.bool_]] = []
    moves: list[str] = []
    fens: list[str] = []
    for _ in range(max_plies):
        legal = generator(board)
        if not legal:
            break
        move = rng.choice(legal)
        planes.append(planes_from_side_to_move(board))
        moves.append(move if board.turn() == "white" else mirror_move(move))
        fens.append(board.fen())
        board.push(move)
    stacked = np.stack(planes) if planes else np.zeros((0, 12, 64), dtype=bool)
    return Game(index, stacked, moves, fens)


def play_task(task: tuple[int, int, int]) -> Game:
    """A worker's job: (index, seed, max_plies) with this process's one MoveGenerator."""
    index, seed, max_plies = task
    return play_game(index, seed, max_plies, process_generator())


def play_games(games: int, seed: int, max_plies: int, workers: int) -> Iterator[Game]:
    """The games in index order, played here (one worker) or in a pool of processes."""
    if workers == 1 or games <= 1:
        generator = MoveGenerator()
        for index in range(games):
            yield play_game(index, seed, max_plies, generator)
        return
    tasks = [(index, seed, max_plies) for index in range(games)]
    with closing(run_jobs(play_task, tasks, workers)) as outcomes:
        for outcome in outcomes:
            if outcome.error is not None:
                raise outcome.error
            assert outcome.value is not None
            yield outcome.value


def arrays(games: list[Game]) -> dict[str, npt.NDArray[Any]]:
    """The file's arrays: one row per position of every game, games in index order."""
    planes = [game.planes for game in games]
    return {
        "planes": np.concatenate(planes) if planes else np.zeros((0, 12, 64), dtype=bool),
        "moves": np.array([move for game in games for move in game.moves], dtype="<U5"),
        "fens": np.array([fen for game in games for fen in game.fens], dtype=str),
        "game": np.array([game.index for game in games for _ in game.moves], dtype=np.int32),
        "ply": np.array([ply for game in games for ply in range(len(game))], dtype=np.int32),
    }


def write_npz(file: IO[bytes], data: dict[str, npt.NDArray[Any]]) -> None:
    """The arrays as a compressed .npz that np.load reads, byte for byte the same for the same
    data: numpy's own savez stamps each member with the current time."""
    with zipfile.ZipFile(file, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for name, array in data.items():
            info = zipfile.ZipInfo(f"{name}.npy", date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with archive.open(info, "w", force_zip64=True) as member:
                np.lib.format.write_array(member, np.asanyarray(array), allow_pickle=False)


class Output:
    """The output file, made sure of before any game is played.

    The data is written to a temporary file beside the target, created at once (so a missing
    or read-only folder is found before the work), then renamed over the target when complete;
    an interrupted run leaves any earlier file as it was.
    """

    def __init__(self, path: Path) -> None:
        self.path = path
        if path.is_dir():
            raise IsADirectoryError(errno.EISDIR, "Is a directory", str(path))
        handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.",
                                             suffix=".part")
        self.file = os.fdopen(handle, "wb")
        self.temporary = Path(temporary)

    def commit(self, data: dict[str, npt.NDArray[Any]]) -> None:
        write_npz(self.file, data)
        self.file.close()
        os.chmod(self.temporary, 0o666 & ~current_umask())
        os.replace(self.temporary, self.path)

    def discard(self) -> None:
        self.file.close()
        self.temporary.unlink(missing_ok=True)


def current_umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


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
                        help="output file; .npz is added if it is missing (default selfplay.npz)")
    parser.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)),
                        help="processes that play the games (default: the usable cores)")
    args = parser.parse_args(argv)
    if args.games < 0 or args.max_plies < 0:
        parser.error("--games and --max-plies must be 0 or more")
    if args.workers < 1:
        parser.error("--workers must be 1 or more")

    # np.savez's rule, kept so that the name the user reads is the file that is written.
    path = Path(args.out if args.out.endswith(".npz") else args.out + ".npz")
    try:
        output = Output(path)
    except OSError as error:
        print(f"selfplay.py: cannot write {path}: {error.strerror}", file=sys.stderr)
        return 2

    games: int = args.games
    workers = min(args.workers, max(games, 1))
    played: list[Game] = []
    positions = 0
    bar = ProgressBar(games, sys.stdout)
    start = time.perf_counter()
    try:
        for game in play_games(games, args.seed, args.max_plies, workers):
            played.append(game)
            positions += len(game)
            bar.update(len(played), positions, time.perf_counter() - start)
        seconds = time.perf_counter() - start
        bar.finish()
        output.commit(arrays(played))
    except KeyboardInterrupt:
        output.discard()
        bar.finish()
        print(f"selfplay.py: interrupted after {len(played)} games; {output.path} not written",
              file=sys.stderr)
        return 130
    except BaseException:
        output.discard()
        raise

    rate = positions / seconds if seconds > 0 else 0.0
    processes = "1 process" if workers == 1 else f"{workers} processes"
    print(f"wrote {positions} positions from {games} games to {output.path} "
          f"in {seconds:.2f} s ({rate:,.0f} positions/s, {processes})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
