#!/usr/bin/env python3
"""Throughput of the examples' jobs on 1, 2, 4, ... processes, and on a local Ray instance.

    python bench/bench_scaling.py                    # up to the usable cores, about two minutes
    python bench/bench_scaling.py --quick --max-workers 4
    python bench/bench_scaling.py --no-ray           # the process pool only

Three jobs, all through the Python API as the examples run them:

- perft: depth-4 counts of the benchmark positions (tests/data/bench_positions.fen), one task
  per position, in nodes per second;
- self-play: seeded random games of up to 200 plies, a task of four blocks of 32 games,
  played, packed and compressed as examples/selfplay.py's workers do it (`play_task`), in
  positions per second;
- selfplay.py: the example itself as a user runs it, `selfplay.py --games G --workers N`, G
  growing with N, its rate from the start of play to the file written (pool start, play,
  compression in the workers, the parent's writing), as the example prints it; no Ray column.

Every worker gets the same amount of work whatever their number (weak scaling), so a run takes
about as long on 1 process as on 8, and throughput should grow with the number of processes.
The pool is started and every worker has built its MoveGenerator before the clock starts; each
figure is the median of a few runs. `ratio` is the throughput over that of one process, and
`efficiency` that ratio over the number of processes: the target is at least 0.85 up to the
number of physical cores, on an otherwise idle machine. The Ray column runs the same tasks on
as many Ray actors (one MoveGenerator each) in a local instance, as a ratio to the pool.

`scaling_rows()` returns the rows for a caller that prints its own table.
"""

from __future__ import annotations

import argparse
import logging
import multiprocessing
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "examples"))

import parallel  # noqa: E402
import perft  # noqa: E402
import selfplay  # noqa: E402
from zelto_chess import Board  # noqa: E402

POSITIONS = REPO / "tests" / "data" / "bench_positions.fen"
PERFT_DEPTH = 4
MAX_PLIES = 200
# Games per process of the example's run: enough that starting the pool is a small part of it.
EXAMPLE_GAMES = 5000
EXAMPLE_GAMES_QUICK = 300
RATE = re.compile(r" in [\d.]+ s \(([\d,]+) positions/s")


@dataclass
class ScalingRow:
    job: str  # "perft" or "self-play"
    unit: str  # "nodes/s" or "positions/s"
    workers: int
    throughput: float  # median over the runs
    ratio: float  # throughput / throughput with one process
    efficiency: float  # ratio / workers
    ray_throughput: float | None = None
    ray_ratio: float | None = None  # Ray throughput / process-pool throughput


# Jobs, run in the workers. Each returns the amount of work it did (nodes or positions).


def perft_task(fen: str) -> int:
    return perft.perft(Board(fen), parallel.process_generator(), PERFT_DEPTH)


def selfplay_task(first: int) -> int:
    games = selfplay.TASK_BLOCKS * selfplay.BLOCK_GAMES
    return selfplay.play_task((first, selfplay.TASK_BLOCKS, 0, MAX_PLIES, first + games)).positions


JOBS: dict[str, tuple[str, Callable[[Any], int]]] = {
    "perft": ("nodes/s", perft_task),
    "self-play": ("positions/s", selfplay_task),
}


def job_inputs(job: str, workers: int, quick: bool) -> list[Any]:
    """The same work per worker for any number of workers."""
    if job == "perft":
        fens = [line.strip() for line in POSITIONS.read_text().splitlines() if line.strip()]
        per_worker = fens[:4] if quick else fens[:12]
        # Largest trees first (by their size one ply less deep), so that no worker is left
        # with a big one while the others wait.
        generator = parallel.process_generator()
        size = {fen: perft.perft(Board(fen), generator, PERFT_DEPTH - 1) for fen in per_worker}
        return sorted(per_worker * workers, key=size.__getitem__, reverse=True)
    tasks_per_worker = 1 if quick else 4
    games = selfplay.TASK_BLOCKS * selfplay.BLOCK_GAMES
    return [games * i for i in range(tasks_per_worker * workers)]


def warm(_: int) -> int:
    """Builds this worker's generator; the short wait lets every worker take one."""
    parallel.process_generator()
    time.sleep(0.2)
    return os.getpid()


def worker_counts(max_workers: int) -> list[int]:
    counts = [1]
    while counts[-1] * 2 <= max_workers:
        counts.append(counts[-1] * 2)
    if counts[-1] != max_workers:
        counts.append(max_workers)
    return counts


def physical_cores() -> int:
    """Distinct cores among the usable CPUs (SMT siblings counted once)."""
    cores = set()
    for cpu in os.sched_getaffinity(0):
        path = Path(f"/sys/devices/system/cpu/cpu{cpu}/topology/core_cpus_list")
        try:
            cores.add(path.read_text().strip())
        except OSError:
            cores.add(str(cpu))
    return len(cores)


def warm_up(pool: Any, workers: int, task: Callable[[int], int]) -> None:
    """Workers start one by one: deals out warm-up tasks (each returns its worker's process
    id) until every worker has run one, so that no timed run includes a start-up."""
    warmed: set[int] = set()
    for _ in range(50):
        warmed.update(pool.map(task, range(workers), chunksize=1))
        if len(warmed) == workers:
            return
    raise RuntimeError(f"only {len(warmed)} of {workers} pool workers answered")


def time_pool(job: str, workers: int, quick: bool, runs: int) -> float:
    """Median throughput of the job on a warm pool of `workers` processes."""
    _, function = JOBS[job]
    inputs = job_inputs(job, workers, quick)
    context = multiprocessing.get_context("spawn")
    with context.Pool(workers) as pool:
        warm_up(pool, workers, warm)
        rates = []
        for _ in range(runs):
            start = time.perf_counter()
            work = sum(pool.map(function, inputs, chunksize=1))
            rates.append(work / (time.perf_counter() - start))
    return statistics.median(rates)


def time_example(workers: int, quick: bool, runs: int) -> float:
    """Median rate that examples/selfplay.py reports for games growing with its workers."""
    games = (EXAMPLE_GAMES_QUICK if quick else EXAMPLE_GAMES) * workers
    env = dict(os.environ)  # the same zelto_chess and zelto_rl as this process
    module_dir = Path(sys.modules["zelto_chess"].__file__ or ".").parent
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(module_dir), env.get("PYTHONPATH")]))
    rates = []
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(runs):
            result = subprocess.run(
                [sys.executable, str(REPO / "examples" / "selfplay.py"), "--games", str(games),
                 "--workers", str(workers), "--out", str(Path(folder) / "games.npz")],
                capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL, check=True)
            found = RATE.search(result.stdout)
            if found is None:
                raise RuntimeError(f"selfplay.py printed no rate: {result.stdout[-300:]}")
            rates.append(float(found.group(1).replace(",", "")))
    return statistics.median(rates)


class RayWorker:
    """A Ray actor that runs the jobs with its own MoveGenerator."""

    def run(self, job: str, item: Any) -> int:
        return JOBS[job][1](item)

    def ping(self) -> int:
        parallel.process_generator()
        return os.getpid()


def time_ray(ray: Any, job: str, workers: int, quick: bool, runs: int) -> float:
    """Median throughput of the same tasks on `workers` Ray actors, dealt out in turn."""
    actor = ray.remote(num_cpus=1)(RayWorker)
    actors = [actor.remote() for _ in range(workers)]
    ray.get([a.ping.remote() for a in actors])
    inputs = job_inputs(job, workers, quick)
    rates = []
    for _ in range(runs):
        start = time.perf_counter()
        refs = [actors[i % workers].run.remote(job, item) for i, item in enumerate(inputs)]
        work = sum(ray.get(refs))
        rates.append(work / (time.perf_counter() - start))
    for a in actors:
        ray.kill(a)
    return float(statistics.median(rates))


def start_ray(max_workers: int) -> Any:
    """A local Ray instance with `max_workers` CPUs, or None when Ray is not installed."""
    try:
        import ray
    except ModuleNotFoundError:
        return None
    modules = [str(REPO / "examples" / f"{name}.py")
               for name in ("parallel", "perft", "selfplay", "npz_pieces")]
    modules.append(str(Path(__file__).resolve()))
    ray.init(address="local", num_cpus=max_workers, include_dashboard=False,
             logging_level=logging.WARNING, runtime_env={"py_modules": modules})
    return ray


def scaling_rows(quick: bool = False, max_workers: int | None = None,
                 with_ray: bool = True) -> list[ScalingRow]:
    """Rows for every job at 1, 2, 4, ... up to `max_workers` (default: the usable cores)."""
    top = max_workers or parallel.usable_cores()
    runs = 1 if quick else 3
    ray = start_ray(top) if with_ray else None
    rows: list[ScalingRow] = []
    try:
        for job, (unit, _) in JOBS.items():
            base = 0.0
            for workers in worker_counts(top):
                rate = time_pool(job, workers, quick, runs)
                base = base or rate
                row = ScalingRow(job, unit, workers, rate, rate / base, rate / base / workers)
                if ray is not None:
                    row.ray_throughput = time_ray(ray, job, workers, quick, runs)
                    row.ray_ratio = row.ray_throughput / rate
                rows.append(row)
    finally:
        if ray is not None:
            ray.shutdown()
    base = 0.0
    for workers in worker_counts(top):
        rate = time_example(workers, quick, runs)
        base = base or rate
        rows.append(ScalingRow("selfplay.py", "positions/s", workers, rate, rate / base,
                               rate / base / workers))
    return rows


def format_rows(rows: Sequence[ScalingRow], physical: int) -> str:
    lines = [f"{'job':<11} {'procs':>5} {'throughput':>16} {'ratio':>7} {'efficiency':>10} "
             f"{'Ray':>16} {'Ray/pool':>8}"]
    for row in rows:
        ray = f"{row.ray_throughput:>16,.0f}" if row.ray_throughput else f"{'-':>16}"
        ray_ratio = f"{row.ray_ratio:>7.2f}x" if row.ray_ratio else f"{'-':>8}"
        mark = "" if row.workers > physical or row.efficiency >= 0.85 else "  below 0.85"
        lines.append(f"{row.job:<11} {row.workers:>5} {row.throughput:>16,.0f} "
                     f"{row.ratio:>6.2f}x {row.efficiency:>10.2f} {ray} {ray_ratio}{mark}")
    return "\n".join(lines)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Throughput on 1, 2, 4, ... processes.")
    parser.add_argument("--quick", action="store_true", help="less work, one run per figure")
    parser.add_argument("--max-workers", type=int, metavar="N",
                        help="most processes (default: the usable cores)")
    parser.add_argument("--no-ray", action="store_true", help="leave out the Ray column")
    args = parser.parse_args(argv)
    if args.max_workers is not None and args.max_workers < 1:
        parser.error("--max-workers must be 1 or more")
    physical = physical_cores()
    print(f"usable cores {parallel.usable_cores()}, physical cores {physical}, "
          f"load average {os.getloadavg()[0]:.1f} at the start; units per second, "
          f"efficiency = ratio / processes", flush=True)
    rows = scaling_rows(args.quick, args.max_workers, with_ray=not args.no_ray)
    print(format_rows(rows, physical))
    print(f"load average {os.getloadavg()[0]:.1f} at the end")
    return 0


if __name__ == "__main__":
    # Run as the module `bench_scaling`, not as __main__, so that the jobs pickle by reference:
    # a class of zelto_chess cannot be pickled by value, and Ray pickles __main__ by value.
    import bench_scaling

    sys.exit(bench_scaling.main())
