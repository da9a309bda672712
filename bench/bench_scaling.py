#!/usr/bin/env python3
"""Throughput of the examples' jobs on 1, 2, 4, ... processes, and on a local Ray instance.

    python bench/bench_scaling.py                    # up to the usable cores, about five minutes
    python bench/bench_scaling.py --quick --max-workers 4
    python bench/bench_scaling.py --no-ray           # the process pool only
    python bench/bench_scaling.py --no-calibration   # no per-vCPU runs, no host efficiency

Four jobs, all through the Python API as the examples run them:

- perft: depth-4 counts of the benchmark positions (tests/data/bench_positions.fen), one task
  per position, in nodes per second;
- self-play: seeded random games of up to 200 plies, a task of four blocks of 32 games,
  played, packed and compressed as examples/selfplay.py's workers do it (`play_task`), in
  positions per second;
- search: self-play with the tree search, `zelto_rl.Search(64, simulations=400)` with a
  uniform network (NumPy zeros), eight moves searched, chosen and played per work item, in
  simulations per second;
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

Pinning. The vCPUs of a shared host differ in speed (by up to 1.7x here), so a run of N
processes takes a fixed set of N vCPUs: the first N of the usable ones, sorted
(`os.sched_getaffinity(0)`), the one-process run the first of them. Each pool worker (and Ray
actor) pins itself to one vCPU of the set as it starts, in turn; the example, which starts its
own pool, is started with the set as its affinity, which its workers inherit: this process
takes the set while the example runs and gets its own affinity back after, and keeps its own
while the pools run.

Calibration and host efficiency. Before the counts of a job, its one-process run is timed
alone on each vCPU of the largest set in turn (the median of three runs for the pool jobs,
one run of selfplay.py; the quick inputs and one run with --quick).
For N processes, `capacity` is the sum of those rates over their N vCPUs, what those vCPUs
deliver one at a time, and `host efficiency` = throughput / capacity: near 1 when the job
scales, whatever the vCPUs' speeds, where `efficiency` also carries the speed of the vCPU the
one-process run had. The calibration adds runs on every vCPU to each job: on 14 vCPUs about
6 s for perft, 30 s for self-play and 110 s for selfplay.py (its 5000 games a run),
a few seconds in all with --quick; its time is printed with its rates.

`scaling_rows()` returns the rows for a caller that prints its own table; env_lines.py and
pgn_lines.py take their pinned pools, calibration and rows from here.
"""

from __future__ import annotations

import argparse
import contextlib
import logging
import multiprocessing
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable, Iterable, Iterator, Sequence
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any

import example_modules
from zelto_chess import Board

if TYPE_CHECKING:
    import parallel
    import perft
    import selfplay
else:
    parallel, perft, selfplay = map(example_modules.load, ("parallel", "perft", "selfplay"))

REPO = Path(__file__).resolve().parent.parent

POSITIONS = REPO / "tests" / "data" / "bench_positions.fen"
PERFT_DEPTH = 4
MAX_PLIES = 200
# Games per process of the example's run: enough that starting the pool is a small part of it.
EXAMPLE_GAMES = 5000
EXAMPLE_GAMES_QUICK = 300
RATE = re.compile(r" in [\d.]+ s \(([\d,]+) positions/s")


@dataclass
class Calibration:
    """The one-process rate of a job alone on each vCPU of a set, in the order they ran."""

    rates: dict[int, float]  # vCPU -> units per second
    seconds: float = 0.0  # how long the calibration took

    def capacity(self, cpus: Sequence[int]) -> float:
        """What these vCPUs deliver one at a time: the sum of their rates (each counted once)."""
        return sum(self.rates[cpu] for cpu in set(cpus))

    def summary(self, unit: str) -> str:
        low = min(self.rates, key=self.rates.__getitem__)
        high = max(self.rates, key=self.rates.__getitem__)
        return (
            f"one process on each of vCPUs {cpu_text(self.rates)}: min {self.rates[low]:,.0f} "
            f"(vCPU {low}), max {self.rates[high]:,.0f} (vCPU {high}) {unit}, spread "
            f"{self.rates[high] / self.rates[low]:.2f}x, {self.seconds:.0f} s"
        )


@dataclass
class ScalingRow:
    job: str  # "perft", "self-play", "selfplay.py" or the caller's own job
    unit: str  # "nodes/s" or "positions/s"
    workers: int
    throughput: float  # median over the runs
    ratio: float  # throughput / throughput with one process
    efficiency: float  # ratio / workers
    ray_throughput: float | None = None
    ray_ratio: float | None = None  # Ray throughput / process-pool throughput
    cpus: list[int] = field(default_factory=list)  # the vCPUs the run was pinned to
    capacity: float | None = None  # the calibration's rates summed over `cpus`
    host_efficiency: float | None = None  # throughput / capacity
    calibration: Calibration | None = None


def scaling_row(
    job: str, unit: str, workers: int, rate: float, base: float, calibration: Calibration | None
) -> ScalingRow:
    """The row of `workers` processes at `rate`, one process giving `base`."""
    cpus = vcpu_set(workers)
    row = ScalingRow(
        job,
        unit,
        workers,
        rate,
        rate / base,
        rate / base / workers,
        cpus=cpus,
        calibration=calibration,
    )
    if calibration is not None:
        row.capacity = calibration.capacity(cpus)
        row.host_efficiency = rate / row.capacity
    return row


# ---- pinning: the vCPUs of each run


def vcpu_order() -> list[int]:
    """The usable vCPUs in the order the runs take them."""
    return sorted(os.sched_getaffinity(0))


def vcpu_set(workers: int) -> list[int]:
    """The vCPUs of a run of `workers` processes: the first `workers` of the order (all of
    them, shared in turn, when there are more processes than vCPUs)."""
    return vcpu_order()[:workers]


def cpu_text(cpus: Iterable[int]) -> str:
    """ "0-3,6" for [0, 1, 2, 3, 6]."""
    runs: list[list[int]] = []
    for cpu in sorted(cpus):
        if runs and cpu == runs[-1][-1] + 1:
            runs[-1].append(cpu)
        else:
            runs.append([cpu])
    return ",".join(f"{r[0]}-{r[-1]}" if len(r) > 1 else str(r[0]) for r in runs)


def pin_worker(counter: Any, cpus: tuple[int, ...]) -> None:
    """A pool initializer: this worker takes the next vCPU of the set."""
    with counter.get_lock():
        index = counter.value
        counter.value += 1
    os.sched_setaffinity(0, {cpus[index % len(cpus)]})


def pin_to(cpu: int) -> tuple[int, tuple[int, ...]]:
    """A task that moves the worker that runs it to `cpu`."""
    os.sched_setaffinity(0, {cpu})
    return placement()


def placement() -> tuple[int, tuple[int, ...]]:
    """This process's id and the vCPUs it may run on."""
    return os.getpid(), tuple(sorted(os.sched_getaffinity(0)))


def warm_up(
    pool: Any, workers: int, task: Callable[[int], tuple[int, tuple[int, ...]]]
) -> dict[int, tuple[int, ...]]:
    """Workers start one by one: deals out warm-up tasks (each returns its worker's
    `placement()`) until every worker has run one, so that no timed run includes a start-up.
    Returns each worker's vCPUs by process id."""
    placed: dict[int, tuple[int, ...]] = {}
    for _ in range(50):
        placed.update(pool.map(task, range(workers), chunksize=1))
        if len(placed) == workers:
            return placed
    raise RuntimeError(f"only {len(placed)} of {workers} pool workers answered")


@contextlib.contextmanager
def pinned_pool(
    workers: int, warm_task: Callable[[int], tuple[int, tuple[int, ...]]], executor: bool = False
) -> Iterator[tuple[Any, dict[int, tuple[int, ...]]]]:
    """A warm "spawn" pool (a ProcessPoolExecutor with `executor`) whose workers each run on
    one vCPU of `vcpu_set(workers)`, in turn; with the workers' placement by process id."""
    cpus = tuple(vcpu_set(workers))
    context = multiprocessing.get_context("spawn")
    pinning: dict[str, Any] = {"initializer": pin_worker, "initargs": (context.Value("i", 0), cpus)}
    pool = (
        ProcessPoolExecutor(workers, mp_context=context, **pinning)
        if executor
        else context.Pool(workers, **pinning)
    )
    with pool:
        placed = warm_up(pool, workers, warm_task)
        expected = sorted(cpus[i % len(cpus)] for i in range(workers))
        if sorted(c for cs in placed.values() for c in cs) != expected:
            raise RuntimeError(
                f"pool workers on {sorted(placed.values())}, not one each of {list(cpus)}"
            )
        yield pool, placed


@contextlib.contextmanager
def parent_pinned(cpus: Iterable[int]) -> Iterator[None]:
    """This process on `cpus` for the block (what a child it starts inherits), then back."""
    before = os.sched_getaffinity(0)
    os.sched_setaffinity(0, set(cpus))
    try:
        yield
    finally:
        os.sched_setaffinity(0, before)


def calibrate(cpus: Sequence[int], run_on: Callable[[int], float]) -> Calibration:
    """`run_on(cpu)` (one process on `cpu`, its rate) on each vCPU in turn."""
    start = time.perf_counter()
    rates = {cpu: run_on(cpu) for cpu in cpus}
    return Calibration(rates, time.perf_counter() - start)


def calibrate_pool(pool: Any, cpus: Sequence[int], run: Callable[[], float]) -> Calibration:
    """Moves the one worker of `pool` to each vCPU in turn and takes `run()`'s rate there."""

    def run_on(cpu: int) -> float:
        moved = (
            pool.submit(pin_to, cpu).result()
            if isinstance(pool, ProcessPoolExecutor)
            else pool.apply(pin_to, (cpu,))
        )
        if moved[1] != (cpu,):
            raise RuntimeError(f"the calibration worker runs on {moved[1]}, not on vCPU {cpu}")
        return run()

    return calibrate(cpus, run_on)


def host_note(row: ScalingRow) -> str:
    """The note of a report row: its vCPUs and host efficiency, with the calibration on the
    one-process row."""
    if row.host_efficiency is None or row.capacity is None:
        return f"vCPUs {cpu_text(row.cpus)}"
    alone = (
        f"vCPU {row.cpus[0]} alone"
        if len(row.cpus) == 1
        else f"vCPUs {cpu_text(row.cpus)} each alone, summed"
    )
    note = f"host efficiency {row.host_efficiency:.2f} of {row.capacity:,.0f} {row.unit} ({alone})"
    if row.workers == 1 and row.calibration is not None:
        note += f"; {row.calibration.summary(row.unit)}"
    return note


def report_row(
    line: str,
    label: str,
    row: ScalingRow,
    base_text: str,
    target: float | None,
    values: dict[str, float],
    note: str = "",
) -> Any:
    """A row of the bench's report (report.Row) for `row`: the ratio to one process held to
    `target`, the host efficiency in the note and the values."""
    from report import Row  # here: Ray's workers import this module without the bench's others

    values = dict(values)
    if row.host_efficiency is not None and row.capacity is not None:
        values.update(host_efficiency=row.host_efficiency, capacity=row.capacity)
    return Row(
        line,
        label,
        f"{row.throughput:,.0f} {row.unit}",
        base_text,
        speedup=row.ratio,
        peer_name="one process",
        speedup_target=target,
        values=values,
        note="; ".join(filter(None, [host_note(row), note])),
    )


# Jobs, run in the workers. Each returns the amount of work it did (nodes or positions).


def perft_task(fen: str) -> int:
    return perft.perft(Board(fen), parallel.process_generator(), PERFT_DEPTH)


def selfplay_task(first: int) -> int:
    games = selfplay.TASK_BLOCKS * selfplay.BLOCK_GAMES
    return selfplay.play_task((first, selfplay.TASK_BLOCKS, 0, MAX_PLIES, first + games)).positions


SEARCH_GAMES, SEARCH_SIMULATIONS, SEARCH_MOVES = 64, 400, 8


def search_moves(seed: int) -> int:
    import numpy as np
    from zelto_rl import ACTION_COUNT, Search

    search = Search(SEARCH_GAMES, simulations=SEARCH_SIMULATIONS, seed=seed)
    logits = np.zeros((SEARCH_GAMES, ACTION_COUNT), np.float32)
    values = np.zeros(SEARCH_GAMES, np.float32)

    def evaluate(observations: Any, masks: Any) -> tuple[Any, Any]:
        return logits[: len(masks)], values[: len(masks)]

    for _ in range(SEARCH_MOVES):
        search.run(evaluate)
        search.step(search.choose(1.0))
    return SEARCH_GAMES * SEARCH_SIMULATIONS * SEARCH_MOVES


JOBS: dict[str, tuple[str, Callable[[Any], int]]] = {
    "perft": ("nodes/s", perft_task),
    "self-play": ("positions/s", selfplay_task),
    "search": ("simulations/s", search_moves),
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
    if job == "search":
        return list(range(tasks_per_worker * workers))
    games = selfplay.TASK_BLOCKS * selfplay.BLOCK_GAMES
    return [games * i for i in range(tasks_per_worker * workers)]


def warm(_: int) -> tuple[int, tuple[int, ...]]:
    """Builds this worker's generator; the short wait lets every worker take one."""
    parallel.process_generator()
    time.sleep(0.2)
    return placement()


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


def pool_rates(pool: Any, job: str, inputs: list[Any], runs: int) -> list[float]:
    function = JOBS[job][1]
    rates = []
    for _ in range(runs):
        start = time.perf_counter()
        work = sum(pool.map(function, inputs, chunksize=1))
        rates.append(work / (time.perf_counter() - start))
    return rates


def time_pool(job: str, workers: int, quick: bool, runs: int) -> float:
    """Median throughput of the job on a warm pool of `workers` processes, pinned."""
    inputs = job_inputs(job, workers, quick)
    with pinned_pool(workers, warm) as (pool, _):
        return statistics.median(pool_rates(pool, job, inputs, runs))


def calibrate_job(job: str, cpus: Sequence[int], quick: bool) -> Calibration:
    """The one-process job on each vCPU of `cpus` in turn: the median of three runs there (one
    with `quick`), since a pool job's run is short enough for another tenant to upset it."""
    inputs = job_inputs(job, 1, quick)
    runs = 1 if quick else 3
    with pinned_pool(1, warm) as (pool, _):
        return calibrate_pool(
            pool, cpus, lambda: statistics.median(pool_rates(pool, job, inputs, runs))
        )


def run_pinned(
    command: list[str], cpus: Iterable[int], **options: Any
) -> subprocess.CompletedProcess[str]:
    """`subprocess.run` of `command` with `cpus` as its affinity, which its children inherit."""
    with parent_pinned(cpus):
        return subprocess.run(
            command, capture_output=True, text=True, stdin=subprocess.DEVNULL, check=True, **options
        )


def time_example(workers: int, quick: bool, runs: int, cpus: Sequence[int]) -> float:
    """Median rate that examples/selfplay.py reports for games growing with its workers, the
    example started on `cpus`."""
    games = (EXAMPLE_GAMES_QUICK if quick else EXAMPLE_GAMES) * workers
    env = dict(os.environ)  # the same zelto_chess and zelto_rl as this process
    module_dir = Path(sys.modules["zelto_chess"].__file__ or ".").parent
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(module_dir), env.get("PYTHONPATH")]))
    rates = []
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(runs):
            result = run_pinned(
                [
                    sys.executable,
                    str(REPO / "examples" / "selfplay.py"),
                    "--games",
                    str(games),
                    "--workers",
                    str(workers),
                    "--out",
                    str(Path(folder) / "games.npz"),
                ],
                cpus,
                env=env,
            )
            found = RATE.search(result.stdout)
            if found is None:
                raise RuntimeError(f"selfplay.py printed no rate: {result.stdout[-300:]}")
            rates.append(float(found.group(1).replace(",", "")))
    return statistics.median(rates)


class RayWorker:
    """A Ray actor that runs the jobs with its own MoveGenerator."""

    def run(self, job: str, item: Any) -> int:
        return JOBS[job][1](item)

    def ping(self, cpu: int) -> int:
        os.sched_setaffinity(0, {cpu})
        parallel.process_generator()
        return os.getpid()


def time_ray(ray: Any, job: str, workers: int, quick: bool, runs: int) -> float:
    """Median throughput of the same tasks on `workers` Ray actors, dealt out in turn, each
    actor pinned to one vCPU of the run's set."""
    actor = ray.remote(num_cpus=1)(RayWorker)
    actors = [actor.remote() for _ in range(workers)]
    cpus = vcpu_set(workers)
    ray.get([a.ping.remote(cpus[i % len(cpus)]) for i, a in enumerate(actors)])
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
    modules = [
        str(REPO / "examples" / f"{name}.py")
        for name in ("parallel", "perft", "selfplay", "npz_pieces")
    ]
    modules.append(str(Path(__file__).resolve()))
    ray.init(
        address="local",
        num_cpus=max_workers,
        include_dashboard=False,
        logging_level=logging.WARNING,
        runtime_env={"py_modules": modules},
    )
    return ray


def scaling_rows(
    quick: bool = False,
    max_workers: int | None = None,
    with_ray: bool = True,
    calibrated: bool = True,
) -> list[ScalingRow]:
    """Rows for every job at 1, 2, 4, ... up to `max_workers` (default: the usable cores),
    each job's calibration first (unless not `calibrated`)."""
    top = max_workers or parallel.usable_cores()
    runs = 1 if quick else 3
    largest = vcpu_set(top)
    ray = start_ray(top) if with_ray else None
    rows: list[ScalingRow] = []
    try:
        for job, (unit, _) in JOBS.items():
            calibration = calibrate_job(job, largest, quick) if calibrated else None
            base = 0.0
            for workers in worker_counts(top):
                rate = time_pool(job, workers, quick, runs)
                base = base or rate
                row = scaling_row(job, unit, workers, rate, base, calibration)
                if ray is not None:
                    row.ray_throughput = time_ray(ray, job, workers, quick, runs)
                    row.ray_ratio = row.ray_throughput / rate
                rows.append(row)
    finally:
        if ray is not None:
            ray.shutdown()
    calibration = (
        calibrate(largest, lambda cpu: time_example(1, quick, 1, [cpu])) if calibrated else None
    )
    base = 0.0
    for workers in worker_counts(top):
        rate = time_example(workers, quick, runs, vcpu_set(workers))
        base = base or rate
        rows.append(scaling_row("selfplay.py", "positions/s", workers, rate, base, calibration))
    return rows


def format_rows(rows: Sequence[ScalingRow], physical: int) -> str:
    lines = [
        f"{'job':<11} {'procs':>5} {'vCPUs':>7} {'throughput':>16} {'ratio':>7} "
        f"{'efficiency':>10} {'capacity':>16} {'host eff':>8} {'Ray':>16} {'Ray/pool':>8}"
    ]
    for row in rows:
        ray = f"{row.ray_throughput:>16,.0f}" if row.ray_throughput else f"{'-':>16}"
        ray_ratio = f"{row.ray_ratio:>7.2f}x" if row.ray_ratio else f"{'-':>8}"
        capacity = f"{row.capacity:>16,.0f}" if row.capacity else f"{'-':>16}"
        host = f"{row.host_efficiency:>8.2f}" if row.host_efficiency else f"{'-':>8}"
        mark = "" if row.workers > physical or row.efficiency >= 0.85 else "  below 0.85"
        lines.append(
            f"{row.job:<11} {row.workers:>5} {cpu_text(row.cpus):>7} "
            f"{row.throughput:>16,.0f} {row.ratio:>6.2f}x {row.efficiency:>10.2f} "
            f"{capacity} {host} {ray} {ray_ratio}{mark}"
        )
    return "\n".join(lines)


def calibration_lines(rows: Sequence[ScalingRow]) -> list[str]:
    """Each job's per-vCPU rates, and their min, max and spread."""
    lines = []
    for row in rows:
        if row.workers == 1 and row.calibration is not None:
            rates = ", ".join(f"{cpu}: {rate:,.0f}" for cpu, rate in row.calibration.rates.items())
            lines.append(f"{row.job}: {row.calibration.summary(row.unit)}\n    {rates}")
    return lines


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Throughput on 1, 2, 4, ... processes.")
    parser.add_argument("--quick", action="store_true", help="less work, one run per figure")
    parser.add_argument(
        "--max-workers", type=int, metavar="N", help="most processes (default: the usable cores)"
    )
    parser.add_argument("--no-ray", action="store_true", help="leave out the Ray column")
    parser.add_argument(
        "--no-calibration",
        action="store_true",
        help="leave out the per-vCPU runs and the host efficiency",
    )
    args = parser.parse_args(argv)
    if args.max_workers is not None and args.max_workers < 1:
        parser.error("--max-workers must be 1 or more")
    physical = physical_cores()
    print(
        f"usable cores {parallel.usable_cores()}, physical cores {physical}, "
        f"load average {os.getloadavg()[0]:.1f} at the start; units per second, "
        f"efficiency = ratio / processes, host efficiency = throughput / capacity (the "
        f"sum of the one-process rates of the run's vCPUs, each alone)",
        flush=True,
    )
    rows = scaling_rows(
        args.quick, args.max_workers, with_ray=not args.no_ray, calibrated=not args.no_calibration
    )
    print("\n".join(calibration_lines(rows)))
    print(format_rows(rows, physical))
    print(f"load average {os.getloadavg()[0]:.1f} at the end")
    return 0


if __name__ == "__main__":
    # Run as the module `bench_scaling`, not as __main__, so that the jobs pickle by reference:
    # a class of zelto_chess cannot be pickled by value, and Ray pickles __main__ by value.
    import bench_scaling

    sys.exit(bench_scaling.main())
