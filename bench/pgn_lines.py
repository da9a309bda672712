"""The "pgn" line: reading PGN at native speed, against python-chess and pgn-extract.

- read: `read_pgn` over the Stockfish corpus (bench/pgn_corpus.py), in games/s and MB/s,
  against pgn-extract (Debian's, a C program) parsing and checking every move of the same
  file without writing a game (`pgn-extract -s -r`): at least its MB/s;
- read, python-chess: `read_pgn` against `chess.pgn.read_game` on the first games of the
  corpus (python-chess is a few hundred games a second; reported, no target);
- rows: the training rows of those games (`pgn_rows`: planes from the side to move, packed,
  the action, the result for the mover, the ratings, game and ply) against python-chess
  reading the games and building the same arrays in Python, the rows checked equal first: at
  least 100x;
- scaling: `python -m zelto_rl.pgn`'s pipeline (the parent cutting the text, the workers
  reading games and writing shards) on a warm pool of 1, 2, 4, ... processes, each with the
  same text (the corpus again and again), as throughput over one process: at least 0.85 x N;
  each row notes the processor time a game took, the workers' and the parent's, which stays
  flat when the pipeline scales and the cores are free (the load average is noted too).

The single-process sides run pinned to one core, pgn-extract too, interleaved as every line.
The pipeline's pool workers are each pinned to one vCPU of a fixed set, the first N usable
vCPUs sorted (the parent, which cuts the text, keeps its own affinity); before the counts, the
one-worker pipeline runs once on each vCPU of the largest set in turn, and each row's note
gives its host efficiency: its throughput over the sum of those rates for its vCPUs, beside
the ratio to one process that the target holds (bench_scaling.py says more).
"""

from __future__ import annotations

import io
import logging
import os
import resource
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path
from typing import TYPE_CHECKING, Any

import bench_scaling
import numpy as np
import pgn_corpus
from bench_timing import Side, paired_ratios
from lines import progress, span
from report import Row

if TYPE_CHECKING:
    from lines import Bench

LINES = {"pgn": "read_pgn and PGN to rows vs python-chess and pgn-extract; rows on N processes"}
PGN_EXTRACT = "/usr/games/pgn-extract"
PEER_GAMES = 300  # the games python-chess reads on each sample
ROWS_TARGET = 100.0
READ_TARGET = 1.0  # times pgn-extract's MB/s
SCALING_EFFICIENCY = 0.85


def pgn(bench: Bench) -> None:
    missing = pgn_corpus.Missing()
    path = pgn_corpus.stockfish_games(missing=missing)
    if path is None:
        bench.skip("pgn", missing.why, "PGN")
        return
    text = path.read_bytes()
    peer_text = first_games(text, PEER_GAMES)
    cores = pinned()
    try:
        read_line(bench, text, path)
        peer_lines(bench, peer_text)
    finally:
        if cores is not None:
            os.sched_setaffinity(0, cores)
    scaling_lines(bench, text)


def pinned() -> set[int] | None:
    """Pins this process (and the pgn-extract it starts) to its last usable core."""
    cores = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {max(cores)})
    return cores


def first_games(text: bytes, games: int) -> bytes:
    from zelto_rl._native import PgnSplitter

    splitter = PgnSplitter(games)
    _, _, data, _, _ = (splitter.feed(text) + splitter.close())[0]
    return data


def read_line(bench: Bench, text: bytes, path: Path) -> None:
    from zelto_rl import read_pgn

    games = sum(1 for _ in read_pgn(text))
    ours = Side("zelto_rl", lambda: sum(1 for _ in read_pgn(text)), games)
    sides = [ours]
    if shutil.which(PGN_EXTRACT):
        check = subprocess.run([PGN_EXTRACT, "-s", "-r", str(path)], capture_output=True, text=True)
        bench.check(
            "pgn",
            check.returncode == 0 and f"Games: {games}" in check.stderr,
            f"pgn-extract did not read {games} games: {check.stderr[-200:]}",
        )
        sides.append(
            Side(
                "pgn-extract",
                lambda: subprocess.run(
                    [PGN_EXTRACT, "-s", "-r", str(path)], capture_output=True, check=True
                ),
                games,
            )
        )
    bench.sample(sides)
    mb = len(text) / games / 1e6  # per game
    row = Row(
        "pgn",
        f"read_pgn, {games} games ({len(text) / 1e6:.1f} MB)",
        rate_text(ours, mb),
        peer_name="pgn-extract",
        values={
            "ours_games_per_s": 1e9 / ours.median_ns,
            "ours_mb_per_s": mb * 1e9 / ours.median_ns,
        },
    )
    if len(sides) > 1:
        peer = sides[1]
        row.peer = rate_text(peer, mb)
        ratios = paired_ratios(peer, ours)
        row.speedup, row.speedup_range = statistics.median(ratios), span(ratios)
        row.speedup_target = READ_TARGET
        row.values["peer_mb_per_s"] = mb * 1e9 / peer.median_ns
    else:
        row.note = "no pgn-extract column: apt-get install pgn-extract"
    bench.rows.append(row)


def rate_text(side: Side, mb_per_game: float) -> str:
    per_second = 1e9 / side.median_ns
    return f"{per_second:,.0f} games/s, {per_second * mb_per_game:.1f} MB/s"


def peer_lines(bench: Bench, text: bytes) -> None:
    import chess
    import chess.pgn
    from zelto_rl import read_pgn
    from zelto_rl._native import pgn_rows

    logging.getLogger("chess.pgn").setLevel(logging.CRITICAL)
    decoded = text.decode("utf-8")
    games = sum(1 for _ in read_pgn(text))

    def peer_read() -> None:
        handle = io.StringIO(decoded)
        while chess.pgn.read_game(handle) is not None:
            pass

    ours_rows, _ = pgn_rows(text)
    peer = python_chess_rows(decoded)
    bench.check(
        "pgn",
        all(np.array_equal(ours_rows[key], peer[key]) for key in peer),
        "the rows of pgn_rows() differ from those python-chess builds",
    )
    read = [
        Side("zelto_rl", lambda: sum(1 for _ in read_pgn(text)), games),
        Side("python-chess", peer_read, games),
    ]
    rows = [
        Side("zelto_rl", lambda: pgn_rows(text), games),
        Side("python-chess", lambda: python_chess_rows(decoded), games),
    ]
    repetitions = max(1, bench.settings.perft_repetitions)
    progress(f"  python-chess on {games} games, {repetitions} repetitions")
    for sides, label, target in (
        (read, "read_pgn vs chess.pgn.read_game", None),
        (rows, "PGN to rows (planes, action, result, Elo)", ROWS_TARGET),
    ):
        bench.sample(sides, repetitions)
        ours, theirs = sides
        ratios = paired_ratios(theirs, ours)
        mb = len(text) / games / 1e6
        bench.rows.append(
            Row(
                "pgn",
                f"{label}, {games} games",
                rate_text(ours, mb),
                rate_text(theirs, mb),
                speedup=statistics.median(ratios),
                speedup_range=span(ratios),
                speedup_target=target,
                values={"ours_ns": ours.median_ns, "peer_ns": theirs.median_ns},
            )
        )


# ---- python-chess building the same rows

REVERSED = bytes(int(f"{b:08b}"[::-1], 2) for b in range(256))
PIECE_ORDER = [(kind, colour) for colour in (True, False) for kind in range(1, 7)]
DIRECTIONS = [(-1, -1), (-1, 0), (-1, 1), (0, -1), (0, 1), (1, -1), (1, 0), (1, 1)]
JUMPS = [(-2, -1), (-2, 1), (-1, -2), (-1, 2), (1, -2), (1, 2), (2, -1), (2, 1)]
RESULTS = {"1-0": 1, "0-1": -1, "1/2-1/2": 0}


def action(move: Any, white: bool) -> int:
    """The 4672-action encoding of a move, the board seen from the side to move."""
    frm, to = (
        (move.from_square, move.to_square)
        if white
        else (move.from_square ^ 56, move.to_square ^ 56)
    )
    df, dr = (to & 7) - (frm & 7), (to >> 3) - (frm >> 3)
    if (df, dr) in JUMPS:
        plane = 56 + JUMPS.index((df, dr))
    elif move.promotion and move.promotion != 5:
        plane = 64 + 3 * (df + 1) + move.promotion - 2
    else:
        distance = max(abs(df), abs(dr))
        plane = 8 * (distance - 1) + DIRECTIONS.index(((df > 0) - (df < 0), (dr > 0) - (dr < 0)))
    return int(((frm & 7) * 8 + (frm >> 3)) * 73 + plane)


def python_chess_rows(text: str) -> dict[str, Any]:
    """The arrays of pgn_rows(), built with python-chess: what a user writes today."""
    import chess
    import chess.pgn

    columns: dict[str, list[Any]] = {
        key: [] for key in ("planes", "action", "result", "white_elo", "black_elo", "game", "ply")
    }
    handle = io.StringIO(text)
    index = -1
    while (game := chess.pgn.read_game(handle)) is not None:
        index += 1
        result = RESULTS.get(game.headers.get("Result", "*"))
        if result is None or game.errors:
            continue
        elos = []
        for key in ("WhiteElo", "BlackElo"):
            value = game.headers.get(key, "")
            elos.append(
                int(value) if value.isdigit() and len(value) <= 5 and int(value) <= 32767 else -1
            )
        board = game.board()
        for ply, move in enumerate(game.mainline_moves()):
            white = board.turn
            packed = bytearray()
            for kind, colour in PIECE_ORDER:
                mask = board.pieces_mask(kind, colour if white else not colour)
                if not white:
                    mask = chess.flip_vertical(mask)
                packed += mask.to_bytes(8, "little").translate(REVERSED)
            columns["planes"].append(bytes(packed))
            columns["action"].append(action(move, white))
            columns["result"].append(result if white else -result)
            columns["white_elo"].append(elos[0])
            columns["black_elo"].append(elos[1])
            columns["game"].append(index)
            columns["ply"].append(ply)
            board.push(move)
    planes = np.frombuffer(b"".join(columns.pop("planes")), dtype=np.uint8).reshape(-1, 96)
    dtypes = {
        "action": np.int16,
        "result": np.int8,
        "white_elo": np.int16,
        "black_elo": np.int16,
        "game": np.int64,
        "ply": np.int32,
    }
    return {
        "planes": planes,
        **{key: np.array(values, dtype=dtypes[key]) for key, values in columns.items()},
    }


# ---- the pipeline on N processes


def warm(_: int) -> tuple[int, tuple[int, ...]]:
    """Imports zelto_rl in this worker; the short wait lets every worker take one."""
    import zelto_rl  # noqa: F401

    time.sleep(0.2)
    return bench_scaling.placement()


def cpu_seconds(after: resource.struct_rusage, before: resource.struct_rusage) -> float:
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def write_input(work: Path, text: bytes, copies: int) -> Path:
    source = work / f"input-{copies}.pgn"
    with open(source, "wb") as file:
        for _ in range(copies):
            file.write(text)
    return source


def pipeline_rate(pool: Any, workers: int, source: Path, work: Path) -> tuple[float, int]:
    """One run of the pipeline over `source` on `pool`: games per second, and games."""
    from zelto_rl import shards

    out = work / "out"
    out.mkdir(exist_ok=True)
    start = time.perf_counter()
    totals = shards.convert(
        [str(source)],
        out,
        shards.run_pool(out, None, workers, pool),
        1000,
        "utf-8",
        show_progress=False,
    )
    rate = totals.counts["games"] / (time.perf_counter() - start)
    shutil.rmtree(out)
    return rate, totals.counts["games"]


def scaling_lines(bench: Bench, text: bytes) -> None:
    usable = len(os.sched_getaffinity(0))
    most = bench.args.max_workers or max(1, min(8, usable - 2))
    counts = bench_scaling.worker_counts(most)
    runs = 1 if bench.args.quick else 3
    copies = 2 if bench.args.quick else 4  # corpus copies per process
    throughput: dict[int, float] = {}
    cpu_per_game: dict[int, float] = {}  # seconds of processor time, workers and parent
    # The shards go to memory where there is a tmpfs: the line measures the processes, not
    # the disk.
    shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(dir=shm) as folder:
        work = Path(folder)
        source = write_input(work, text, copies)
        with bench_scaling.pinned_pool(1, warm, executor=True) as (pool, _):
            calibration = bench_scaling.calibrate_pool(
                pool,
                bench_scaling.vcpu_set(max(counts)),
                lambda: pipeline_rate(pool, 1, source, work)[0],
            )
        source.unlink()
        progress(f"  PGN to shards, {calibration.summary('games/s')}")
        for workers in counts:
            source = write_input(work, text, copies * workers)
            children = resource.getrusage(resource.RUSAGE_CHILDREN)
            games = 0
            with bench_scaling.pinned_pool(workers, warm, executor=True) as (pool, _):
                rates = []
                parent = resource.getrusage(resource.RUSAGE_SELF)
                for _ in range(runs):
                    rate, done = pipeline_rate(pool, workers, source, work)
                    rates.append(rate)
                    games += done
                parent_cpu = cpu_seconds(resource.getrusage(resource.RUSAGE_SELF), parent)
            # The workers' time, counted once they have ended (their start included).
            worker_cpu = cpu_seconds(resource.getrusage(resource.RUSAGE_CHILDREN), children)
            cpu_per_game[workers] = (parent_cpu + worker_cpu) / max(games, 1)
            throughput[workers] = statistics.median(rates)
            source.unlink()
            progress(
                f"  {workers} processes: {throughput[workers]:,.0f} games/s, "
                f"{cpu_per_game[workers] * 1e6:.0f} us of processor time a game"
            )
    base = throughput[1]
    for workers, rate in throughput.items():
        row = bench_scaling.scaling_row(
            "PGN to shards", "games/s", workers, rate, base, calibration
        )
        bench.rows.append(
            bench_scaling.report_row(
                "pgn",
                f"PGN to shards, {workers} process{'es' if workers > 1 else ''} vs 1",
                row,
                f"{base:,.0f} games/s",
                SCALING_EFFICIENCY * workers if workers > 1 else None,
                {"games_per_s": rate, "cpu_per_game_s": cpu_per_game[workers]},
                note=f"{cpu_per_game[workers] * 1e6:.0f} us of processor time a game (1 process: "
                f"{cpu_per_game[1] * 1e6:.0f} us); load average "
                f"{os.getloadavg()[0]:.1f} on {len(os.sched_getaffinity(0))} cores",
            )
        )
