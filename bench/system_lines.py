"""The lines measured outside the interleaved Python loop: the native perft of the C++ core
against Stockfish (both of its modes), the generator's construction, the peak memory and the
throughput on many processes and on a local Ray cluster."""

from __future__ import annotations

import gc
import json
import os
import statistics
import subprocess
import sys
import time
from collections.abc import Callable
from pathlib import Path
from typing import TYPE_CHECKING

import bench_native
from bench_timing import format_ns
from lines import HINT_STOCKFISH, NATIVE_RUNS, REPO, progress, span
from report import Row

try:
    import chess
except ImportError:
    chess = None  # type: ignore[assignment]

if TYPE_CHECKING:
    from lines import Bench


def native(bench: Bench) -> None:
    """Both native perfts of every position, interleaved with Stockfish's go perft."""
    exe, why = native_executable(bench)
    stockfish_path = bench_native.find_stockfish(bench.args.stockfish)
    if exe is None or stockfish_path is None:
        bench.skip("native", why if exe is None else HINT_STOCKFISH, "native perft")
        return
    progress(f"  native_perft: {exe}")
    modes = bench_native.probe_modes(exe)
    bench.native_copy = bench_native.copy_of(exe)
    # Both sides run on the same single core, which the processes started below inherit: on
    # a shared virtual machine the speed of a core drifts, and the pairs compared should see
    # the same one.
    affinity = one_core()
    stockfish = bench_native.Stockfish(stockfish_path)
    bench.stockfish_name = stockfish.name
    try:
        for name, depth, target in NATIVE_RUNS:
            native_position(bench, exe, modes, stockfish, name, depth, target)
    finally:
        stockfish.close()
        if affinity is not None:
            os.sched_setaffinity(0, affinity)


def one_core() -> set[int] | None:
    """Pins this process to the last core it may use; returns the cores it had."""
    if not hasattr(os, "sched_setaffinity"):
        return None
    cores = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {max(cores)})
    return cores


def native_position(
    bench: Bench,
    exe: Path,
    modes: bench_native.Modes,
    stockfish: bench_native.Stockfish,
    name: str,
    depth: int,
    target: float,
) -> None:
    entry = bench.perft_table[name]
    fen, expected = entry["fen"], entry["perft"][str(depth)]
    runs: dict[str, list[bench_native.PerftRun]] = {"stockfish": []}
    turns: list[Callable[[], None]] = []
    for mode in bench_native.MODES:
        flags = modes[mode]
        if flags is not None:
            runs[mode] = []
            turns.append(native_turn(runs[mode], exe, fen, depth, mode, flags))
    # Stockfish runs right after the listing perft (right before it, in reversed repetitions),
    # so that each headline pair is measured back to back.
    turns.insert(
        1 if "listing" in runs else 0, lambda: runs["stockfish"].append(stockfish.perft(fen, depth))
    )
    for repetition in range(bench.settings.native_repetitions):
        for turn in turns if repetition % 2 == 0 else turns[::-1]:
            turn()
    peer_runs = runs["stockfish"]
    peer_nps = statistics.median(run.nps for run in peer_runs)
    for mode in bench_native.MODES:
        label = (
            f"native perft (listing) {name} depth {depth}"
            if mode == "listing"
            else f"native perft (counting, bulk last ply) {name} depth {depth}"
        )
        if mode not in runs:
            bench.rows.append(
                Row(
                    "native",
                    label,
                    "-",
                    peer_name="Stockfish",
                    speedup_target=target if mode == "listing" else None,
                    shortcut=mode == "counting",
                    note=f"skipped: {modes.why}",
                )
            )
            continue
        ours_runs = runs[mode]
        counts = {run.nodes for run in ours_runs + peer_runs}
        checked = bench.check(
            "native",
            counts == {expected},
            f"{name} depth {depth} ({mode}): counted {counts}, expected {expected}",
        )
        ours_nps = statistics.median(run.nps for run in ours_runs)
        # The median of the repetitions' own ratios: the speed of a shared machine drifts
        # between repetitions far more than within one.
        pair_ratios = [a.nps / b.nps for a, b in zip(ours_runs, peer_runs)]
        ratio = statistics.median(pair_ratios)
        row = Row(
            "native",
            label,
            f"{ours_nps / 1e6:.1f} Mnps",
            peer=f"{peer_nps / 1e6:.1f} Mnps",
            speedup=ratio,
            speedup_range=span(pair_ratios),
            speedup_target=target if mode == "listing" else None,
            checked=checked,
            peer_name="Stockfish",
            shortcut=mode == "counting",
            values={"ours_nps": ours_nps, "peer_nps": peer_nps},
        )
        if mode == "counting":
            row.note = (
                "a shortcut: counts the last ply without listing it, which "
                "go perft does not do; not a move-generation speed"
            )
        if not checked:
            row.note = "node counts disagree, see below"
        bench.rows.append(row)


def native_executable(bench: Bench) -> tuple[Path | None, str]:
    if bench.args.native_build:
        exe = bench_native.find_native(bench.args.native_build)
        if exe is None:
            return None, (
                f"no native_perft in {bench.args.native_build} (build it with "
                f"bash scripts/dev-build.sh DIR -DZELTO_BUILD_BENCH=ON)"
            )
        return exe, ""
    build_dir = bench_native.cache_dir(REPO)
    progress(f"  building native_perft in {build_dir}")
    return bench_native.build_native(REPO, build_dir)


def generator_construction(bench: Bench) -> None:
    MoveGenerator = bench.zelto.MoveGenerator
    times = []
    for _ in range(bench.settings.generator_constructions):
        gc.collect()
        gc.disable()
        start = time.perf_counter_ns()
        generator = MoveGenerator()
        times.append(time.perf_counter_ns() - start)
        gc.enable()
        del generator
    median = statistics.median(times)
    bench.rows.append(
        Row(
            "generator",
            "MoveGenerator() construction",
            format_ns(median),
            note=f"min {format_ns(min(times))}, {len(times)} constructions",
            values={"median_ns": median},
        )
    )


def memory(bench: Bench) -> None:
    count = 10_000
    zelto = memory_probe("zelto", count, bench.args.positions, Path(str(bench.zelto.__file__)))
    generator_mib = (zelto["generator_kib"] - zelto["baseline_kib"]) / 1024
    boards_kib = zelto["boards_kib"] - zelto["generator_kib"]
    total_mib = (zelto["boards_kib"] - zelto["baseline_kib"]) / 1024
    note = f"baseline (interpreter + import) {zelto['baseline_kib'] / 1024:.1f} MiB"
    if chess is not None:
        peer = memory_probe("python-chess", count, bench.args.positions, None)
        peer_mib = (peer["boards_kib"] - peer["baseline_kib"]) / 1024
        note += f"; python-chess, 10,000 boards: {peer_mib:.1f} MiB"
    bench.rows.append(
        Row(
            "memory",
            "peak RSS: generator + 10,000 boards",
            f"{total_mib:.1f} MiB",
            note=f"generator {generator_mib:.1f} MiB, 10,000 boards "
            f"{boards_kib / 1024:.1f} MiB "
            f"({boards_kib * 1024 / count:.0f} B each); {note}",
            values={
                "total_kib": zelto["boards_kib"] - zelto["baseline_kib"],
                "generator_kib": zelto["generator_kib"] - zelto["baseline_kib"],
                "boards_kib": boards_kib,
            },
        )
    )


def native_turn(
    runs: list[bench_native.PerftRun], exe: Path, fen: str, depth: int, mode: str, flags: list[str]
) -> Callable[[], None]:
    return lambda: runs.append(bench_native.run_native(exe, fen, depth, mode, flags))


def memory_probe(side: str, count: int, positions: Path, module: Path | None) -> dict[str, int]:
    env = dict(os.environ)
    if module is not None:  # the same zelto_chess that this process imported
        env["PYTHONPATH"] = os.pathsep.join(
            filter(None, [str(module.parent), env.get("PYTHONPATH", "")])
        )
    script = Path(__file__).with_name("bench_memory.py")
    result = subprocess.run(
        [sys.executable, str(script), side, str(count), str(positions)],
        capture_output=True,
        text=True,
        env=env,
        check=True,
    )
    report: dict[str, int] = json.loads(result.stdout)
    return report


def scaling(bench: Bench) -> None:
    """Perft, self-play and tree-search self-play throughput on 1, 2, 4, ... processes, each
    as a ratio to one process (held to 0.85 x N up to the physical cores) with its host
    efficiency in the note (pinned runs, calibrated on each vCPU: bench_scaling.py), and on as
    many Ray actors as a ratio to the process pool."""
    import bench_scaling

    try:
        import ray  # noqa: F401  # type: ignore[import-not-found, unused-ignore]

        with_ray = True
    except ImportError:
        with_ray = False
    physical = bench_scaling.physical_cores()
    rows = bench_scaling.scaling_rows(bench.args.quick, bench.args.max_workers, with_ray=with_ray)
    base = {row.job: row.throughput for row in rows if row.workers == 1}
    for row in rows:
        what = {
            "perft": "perft through the Python API",
            "self-play": "self-play",
            "search": "self-play with the tree search",
            "selfplay.py": "selfplay.py, file written",
        }[row.job]
        bench.rows.append(
            bench_scaling.report_row(
                "scaling",
                f"{what}, {row.workers} process{'es' if row.workers > 1 else ''} vs 1",
                row,
                f"{base[row.job]:,.0f} {row.unit}",
                0.85 * row.workers if 1 < row.workers <= physical else None,
                {"throughput": row.throughput, "efficiency": row.efficiency},
            )
        )
        if row.ray_throughput is not None and row.ray_ratio is not None:
            bench.rows.append(
                Row(
                    "scaling",
                    f"{what}, {row.workers} Ray actors vs the process pool",
                    f"{row.ray_throughput:,.0f} {row.unit}",
                    f"{row.throughput:,.0f} {row.unit}",
                    speedup=row.ray_ratio,
                    peer_name="process pool",
                    values={"throughput": row.ray_throughput},
                )
            )
    if not with_ray:
        bench.skip("scaling", "Ray is not installed: pip install ray", "Ray actors vs the pool")
