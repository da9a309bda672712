"""PGN files into training shards: `python -m zelto_rl.pgn FILE... --out DIR`.

    python -m zelto_rl.pgn games.pgn.zst --out shards/ --workers 8 --min-elo 2000

The games of the files, in order, are cut into chunks of `--shard-games` games (a chunk never
spans two files), and each chunk becomes one shard, `DIR/shard-000000.npz` and on, made by
the native reader in one call (`zelto_rl._native.pgn_rows`). Every shard depends on its
games alone, so the files are byte for byte the same for any number of workers. The parent
process reads, decompresses and cuts the text (a scan that reads no move); the workers read
the games and write the shards. Each shard holds one row per position of every usable game:

    planes     uint8  (N, 96)     the piece planes from the side to move, a bit a square:
                                  np.unpackbits(planes, axis=1).reshape(-1, 12, 8, 8) gives
                                  the (12, 8, 8) planes of zelto_rl.planes(board,
                                  side_to_move=True) for each row
    action     int16  (N,)        the move played, in the 4672-action encoding (Game.action_of);
                                  a Chess960 game's castling moves are 4672 (h-side) and
                                  4673 (a-side), as in Game(fen, chess960=True)
    result     int8   (N,)        the game's result for the side to move: 1 won, 0 draw, -1 lost
    white_elo  int16  (N,)        the WhiteElo and BlackElo headers, -1 where missing
    black_elo  int16  (N,)
    game       int64  (N,)        the game's index in the input, from 0, over all files
    ply        int32  (N,)        the position's ply in its game, from 0

A game gives no rows when its result is not 1-0, 0-1 or 1/2-1/2, when it has errors, or with
`--min-elo E` when a player is rated below E or has no rating.
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import sys
import tempfile
import time
from collections.abc import Iterator
from concurrent.futures import Future, ProcessPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Protocol

import numpy.typing as npt

from zelto_rl._native import PgnSplitter, pgn_rows
from zelto_rl._pgn import ZSTD_HINT, open_pgn, utf8_chunks
from zelto_rl._progress import Progress as StatusLine
from zelto_rl._shard_reader import read_shard
from zelto_rl._shard_writer import (
    CODECS,
    DEFAULT_CODEC,
    ShardWriter,
    check_codec,
    npz_bytes,
    shard_name,
    write_atomic,
    write_npz,
    write_shard,
)
from zelto_rl.ordered import in_order

PROGRAM = "python -m zelto_rl.pgn"
__all__ = [
    "CODECS",
    "DEFAULT_CODEC",
    "ShardWriter",
    "check_codec",
    "npz_bytes",
    "read_shard",
    "shard_name",
    "write_atomic",
    "write_npz",
    "write_shard",
]
COUNT_KEYS = ("games", "used", "unfinished", "broken", "rating", "rows")


@dataclass(frozen=True)
class Task:
    """One shard's work: its games' text, or where it stands in a plain file that the worker
    reads itself, and where the games stand in the input."""

    shard: int
    data: bytes  # empty when the worker reads size bytes at offset of source
    first_game: int
    first_line: int
    games: int
    source: str
    offset: int
    size: int
    done_bytes: int  # input bytes read when the chunk was cut, over all files

    def text(self) -> bytes:
        if self.data or not self.size:
            return self.data
        with open(self.source, "rb") as file:
            file.seek(self.offset)
            return file.read(self.size)


def shard_arrays(
    task: Task, min_elo: int | None
) -> tuple[dict[str, npt.NDArray[Any]], dict[str, int]]:
    """The rows of a task's games, and how many games gave rows or why not."""
    arrays, counts = pgn_rows(
        task.text(), first_game=task.first_game, first_line=task.first_line, min_elo=min_elo
    )
    return arrays, counts


def shard_bytes(task: Task, min_elo: int | None) -> tuple[bytes, dict[str, int]]:
    """A task's shard as the bytes of its file, for workers that do not share the disk."""
    arrays, counts = shard_arrays(task, min_elo)
    return npz_bytes(arrays), counts


def make_shard(job: tuple[Task, str, int | None]) -> dict[str, int]:
    """A worker's job: one task's shard, written into the folder."""
    task, folder, min_elo = job
    arrays, counts = shard_arrays(task, min_elo)
    write_shard(Path(folder) / shard_name(task.shard), arrays)
    return counts


def plain_utf8(path: str, encoding: str) -> bool:
    """Whether the file's bytes are the text the reader takes: no compression, UTF-8."""
    import codecs

    return (
        not path.lower().endswith((".gz", ".bz2", ".zst"))
        and codecs.lookup(encoding).name == "utf-8"
    )


def tasks(
    paths: list[str], shard_games: int, encoding: str, ship_text: bool = False
) -> Iterator[Task]:
    """The shards' tasks over all files in order; the text is read as it is needed. The text
    of a plain UTF-8 file stays there for the worker to read, unless `ship_text`."""
    shard = first_game = done_before = 0
    for path in paths:
        source = open_pgn(path)
        try:
            keep = ship_text or not plain_utf8(path, encoding)
            splitter = PgnSplitter(shard_games, keep_text=keep)
            chunks = utf8_chunks(source.read, encoding)
            ended = False
            while not ended:
                chunk = next(chunks, None)
                ended = chunk is None
                cut = splitter.close() if chunk is None else splitter.feed(chunk)
                for offset, size, data, games, first_line in cut:
                    yield Task(
                        shard,
                        data,
                        first_game,
                        first_line,
                        games,
                        path,
                        offset,
                        size,
                        done_before + source.position(),
                    )
                    shard += 1
                    first_game += games
            done_before += source.position()
        finally:
            source.close()


class Progress(StatusLine):
    """The progress of a conversion on standard error: tqdm's bar when it is installed, else
    a plain line at every tenth of the input (and at the end)."""

    def __init__(self, total: int) -> None:
        super().__init__(sys.stderr, total=max(total, 1), in_place=False)
        self.done = 0
        self.tqdm_bar: Any = None
        try:
            from tqdm import tqdm  # type: ignore[import-untyped, import-not-found, unused-ignore]
        except ImportError:
            return
        self.tqdm_bar = tqdm(
            total=total, unit="B", unit_scale=True, file=sys.stderr, desc="pgn to shards"
        )

    def update(self, done: int, games: int, rows: int) -> None:
        step, self.done = done - self.done, done
        if self.tqdm_bar is not None:
            self.tqdm_bar.set_postfix(games=games, rows=rows, refresh=False)
            self.tqdm_bar.update(step)
            return
        self.status(
            f"{PROGRAM}: {self.tenth(done) * 10}% of the input, {games:,} games, {rows:,} rows",
            done,
        )

    def close(self) -> None:
        if self.tqdm_bar is not None:
            self.tqdm_bar.close()
        else:
            self.finish()


@dataclass
class Totals:
    counts: dict[str, int] = field(default_factory=lambda: dict.fromkeys(COUNT_KEYS, 0))
    shards: int = 0

    def add(self, counts: dict[str, int]) -> None:
        for key in COUNT_KEYS:
            self.counts[key] += counts[key]
        self.shards += 1


class Results(Protocol):
    def __call__(self, jobs: Iterator[Task]) -> Iterator[tuple[Task, dict[str, int]]]: ...


def run_here(folder: Path, min_elo: int | None) -> Results:
    def run(jobs: Iterator[Task]) -> Iterator[tuple[Task, dict[str, int]]]:
        for task in jobs:
            yield task, make_shard((task, str(folder), min_elo))

    return run


def run_pool(
    folder: Path, min_elo: int | None, workers: int, pool: ProcessPoolExecutor | None = None
) -> Results:
    """The tasks on a pool of processes (a new one, or `pool`), a few in flight per worker,
    the results in task order."""

    def submit(
        executor: ProcessPoolExecutor, jobs: Iterator[Task]
    ) -> Iterator[tuple[Task, dict[str, int]]]:
        return in_order(
            lambda task: executor.submit(make_shard, (task, str(folder), min_elo)),
            jobs,
            3 * workers,
            Future.result,
        )

    def run(jobs: Iterator[Task]) -> Iterator[tuple[Task, dict[str, int]]]:
        if pool is not None:
            yield from submit(pool, jobs)
            return
        context = multiprocessing.get_context("spawn")
        with ProcessPoolExecutor(max_workers=workers, mp_context=context) as own:
            yield from submit(own, jobs)

    return run


def convert(
    paths: list[str],
    folder: Path,
    results: Results,
    shard_games: int,
    encoding: str,
    show_progress: bool = True,
    ship_text: bool = False,
) -> Totals:
    """Makes every shard, shows the progress, and removes shards of an earlier run that this
    one did not write."""
    totals = Totals()
    progress = Progress(sum(os.path.getsize(path) for path in paths)) if show_progress else None
    try:
        for task, counts in results(tasks(paths, shard_games, encoding, ship_text)):
            totals.add(counts)
            if progress is not None:
                progress.update(task.done_bytes, totals.counts["games"], totals.counts["rows"])
    finally:
        if progress is not None:
            progress.close()
    for stale in folder.glob("shard-*.npz"):
        number = stale.name[len("shard-") : -len(".npz")]
        if number.isdigit() and int(number) >= totals.shards:
            stale.unlink()
    return totals


def fail(message: str) -> int:
    print(f"{PROGRAM}: {message}", file=sys.stderr)
    return 2


def check_inputs(paths: list[str]) -> str | None:
    """The fault of the first input that cannot be read, or None."""
    for path in paths:
        if not os.path.exists(path):
            return f"cannot read {path}: no such file"
        if os.path.isdir(path):
            return f"cannot read {path}: it is a folder"
        if not os.access(path, os.R_OK):
            return f"cannot read {path}: permission denied"
        if path.lower().endswith(".zst"):
            try:
                import zstandard  # noqa: F401  # type: ignore[import-not-found, unused-ignore]
            except ImportError:
                return ZSTD_HINT
    return None


def check_output(folder: Path) -> str | None:
    """Makes the folder if needed and tries a file in it; the fault, or None."""
    try:
        folder.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryFile(dir=folder):
            pass
    except OSError as error:
        return f"cannot write into {folder}: {error.strerror or error}"
    return None


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="PGN files into training shards (.npz), one row a position."
    )
    parser.add_argument(
        "files",
        nargs="+",
        metavar="FILE",
        help="PGN files (.pgn, .pgn.gz, .pgn.bz2, .pgn.zst), read in order",
    )
    parser.add_argument(
        "--out",
        required=True,
        type=Path,
        metavar="DIR",
        help="folder for the shards (made if missing)",
    )
    parser.add_argument(
        "--workers",
        type=int,
        default=len(os.sched_getaffinity(0)),
        metavar="N",
        help="processes that read the games (default: the usable cores)",
    )
    parser.add_argument(
        "--min-elo", type=int, metavar="E", help="only games whose two players are rated E or more"
    )
    parser.add_argument(
        "--shard-games",
        type=int,
        default=10_000,
        metavar="N",
        help="games per shard (default 10000)",
    )
    parser.add_argument(
        "--encoding",
        default="utf-8",
        metavar="NAME",
        help="the files' text encoding (default utf-8; latin-1 for older files)",
    )
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be 1 or more")
    if args.shard_games < 1:
        parser.error("--shard-games must be 1 or more")
    if args.min_elo is not None and args.min_elo < 0:
        parser.error("--min-elo must be 0 or more")
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    import codecs

    try:
        codecs.lookup(args.encoding)
    except LookupError:
        return fail(f"unknown encoding {args.encoding!r}")
    fault = check_inputs(args.files) or check_output(args.out)
    if fault:
        return fail(fault)
    results = (
        run_here(args.out, args.min_elo)
        if args.workers == 1
        else run_pool(args.out, args.min_elo, args.workers)
    )
    start = time.perf_counter()
    try:
        totals = convert(args.files, args.out, results, args.shard_games, args.encoding)
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted; the shards written so far are complete", file=sys.stderr)
        return 130
    seconds = time.perf_counter() - start
    print(summary(totals, args.out, seconds, args.workers))
    return 0


def summary(totals: Totals, folder: Path, seconds: float, workers: int) -> str:
    c = totals.counts
    rate = c["games"] / seconds if seconds > 0 else 0.0
    skipped = c["games"] - c["used"]
    return (
        f"wrote {c['rows']:,} rows from {c['used']:,} of {c['games']:,} games to "
        f"{totals.shards} shards in {folder} in {seconds:.2f} s ({rate:,.0f} games/s, "
        f"{workers} process{'es' if workers > 1 else ''}); {skipped:,} games gave no rows "
        f"({c['unfinished']:,} without a result, {c['broken']:,} with errors, "
        f"{c['rating']:,} below or without --min-elo)"
    )
