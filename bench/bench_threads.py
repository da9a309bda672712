#!/usr/bin/env python3
"""VectorEnv on 1 to 14 threads in one process, beside EnvPool's Chess-v1 on as many threads,
and the gain of send()/recv() over step() with a model between calls.

    python bench/bench_threads.py                         # every row, about two minutes
    python bench/bench_threads.py --quick                 # shorter runs
    python bench/bench_threads.py --threads 1,2,4,8,14 --envs 1024 --kinds bitboards
    python bench/bench_threads.py --no-envpool --no-calibration

EnvPool 1.2.7 needs CPython 3.12 or newer: run this with an interpreter that has it
(bench/requirements.in has the pin) and a zelto_rl built for it, e.g.
    PYTHON=/venv312/bin/python scripts/dev-build.sh /tmp/build312
    PYTHONPATH=/tmp/build312 /venv312/bin/python bench/bench_threads.py
Without EnvPool its column is left out, with a hint.

Scaling. A step is `env.step(actions)` on every environment, actions drawn beforehand
(`sample_actions()` for ours; the first legal action of `legal_action_mask` for EnvPool, which
has no sampler), timed alone, as the median rate of a few short runs. A run on T threads takes
a fixed set of T vCPUs, the first T usable ones sorted: the process's affinity is that set, the
pool's threads are pinned in it (`thread_affinity_offset=0`) and the calling thread, which
steps a slice too, is pinned to its first vCPU. `ratio` is the rate over one thread's on the
first vCPU, `efficiency` that ratio over T.

Host efficiency, as the scaling lines report it (bench_scaling.py): before a configuration's
rows, its one-thread run is timed alone on each vCPU of the largest set in turn; a row's
`capacity` is the sum of those rates over its T vCPUs, and `host eff` = rate / capacity,
near 1 when the threads scale whatever the vCPUs' speeds.

Async. N environments, a model between calls: `obs @ W` with obs the bitboards as float32
(rows x 768) and W (768 x WIDTH) float32, on one BLAS thread. step(): one call steps all N,
then the model runs on all N rows. send()/recv() with batch_size N/2: the model runs on one
half while the pool steps the other. Both get the same T + 1 vCPUs: step() on T + 1 threads
(the caller among them), send()/recv() on T threads of the pool's own plus the caller, which
runs the model. The gain is the second's steps per second over the first's.
"""

from __future__ import annotations

import argparse
import os

# The model's matmul on the calling thread alone: set before NumPy loads its BLAS.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import statistics  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
from collections.abc import Callable  # noqa: E402
from typing import Literal  # noqa: E402

import numpy as np  # noqa: E402
import numpy.typing as npt  # noqa: E402
from zelto_rl import VectorEnv  # noqa: E402

Kind = Literal["pettingzoo", "planes", "bitboards"]
KINDS: tuple[Kind, ...] = ("pettingzoo", "planes", "bitboards")

ENVPOOL_HINT = (
    "EnvPool is not importable here: it needs CPython 3.12+, "
    "`pip install -r bench/requirements.txt` in such an environment"
)


def vcpus() -> list[int]:
    return sorted(os.sched_getaffinity(0))


def timed_rate(step: Callable[[], float], steps_per_call: int, seconds: float, runs: int) -> float:
    """The median steps per second of `runs` runs of about `seconds` each; `step` returns the
    seconds its timed part took."""
    for _ in range(3):
        step()
    rates: list[float] = []
    for _ in range(runs):
        calls, spent = 0, 0.0
        while spent < seconds:
            spent += step()
            calls += 1
        rates.append(calls * steps_per_call / spent)
    return statistics.median(rates)


class Pinned:
    """The process's affinity set to `cpus`, the calling thread pinned to the first of them;
    both back as they were after."""

    def __init__(self, cpus: list[int]) -> None:
        self.cpus = cpus

    def __enter__(self) -> Pinned:
        self.before = os.sched_getaffinity(0)
        os.sched_setaffinity(0, self.cpus)
        return self

    def pin_caller(self) -> None:
        os.sched_setaffinity(0, {self.cpus[0]})

    def __exit__(self, *_: object) -> None:
        os.sched_setaffinity(0, self.before)


PIN = True  # --no-pin: the set as the process's affinity, the threads free within it


def ours_rate(kind: Kind, envs: int, cpus: list[int], seconds: float, runs: int) -> float:
    with Pinned(cpus) as pinned:
        env = VectorEnv(
            envs,
            seed=1,
            observation=kind,
            num_threads=len(cpus),
            thread_affinity_offset=0 if PIN and len(cpus) > 1 else -1,
        )
        if PIN:
            pinned.pin_caller()
        env.reset()

        def step() -> float:
            actions = env.sample_actions()
            start = time.perf_counter()
            env.step(actions)
            return time.perf_counter() - start

        rate = timed_rate(step, envs, seconds, runs)
    return rate


def envpool_rate(envs: int, cpus: list[int], seconds: float, runs: int) -> float:
    import envpool

    with Pinned(cpus):
        env = envpool.make(
            "Chess-v1",
            env_type="gymnasium",
            num_envs=envs,
            batch_size=envs,
            num_threads=len(cpus),
            thread_affinity_offset=cpus[0] if PIN and len(cpus) > 1 else -1,
            seed=1,
        )
        _, info = env.reset()
        mask = info["legal_action_mask"]

        def step() -> float:
            nonlocal mask
            actions = np.argmax(mask, axis=1).astype(np.int32)
            start = time.perf_counter()
            _, _, _, _, info = env.step(actions)
            spent = time.perf_counter() - start
            mask = info["legal_action_mask"]
            return spent

        rate = timed_rate(step, envs, seconds, max(1, runs - 1))
        env.close()
    return rate


def async_gain(
    envs: int, threads: int, width: int, cpus: list[int], seconds: float
) -> tuple[float, float]:
    """Steps per second of step() and of send()/recv(), with the model between calls."""
    rng = np.random.default_rng(0)
    weights = rng.standard_normal((768, width)).astype(np.float32)

    def model(bitboards: npt.NDArray[np.uint64]) -> None:
        features = bitboards.view(np.uint8).reshape(len(bitboards), -1)[:, :768]
        np.asarray(features, np.float32) @ weights

    rates: list[float] = []
    with Pinned(cpus[: threads + 1]) as pinned:
        env = VectorEnv(
            envs, seed=2, observation="bitboards", num_threads=threads + 1, thread_affinity_offset=0
        )
        pinned.pin_caller()
        env.reset()

        def lockstep() -> float:
            start = time.perf_counter()
            observation, *_ = env.step(env.sample_actions())
            model(observation["bitboards"])
            return time.perf_counter() - start

        rates.append(timed_rate(lockstep, envs, seconds, 3))
    with Pinned(cpus[: threads + 1]) as pinned:
        half = envs // 2
        batched = VectorEnv(
            envs,
            seed=2,
            observation="bitboards",
            num_threads=threads,
            batch_size=half,
            thread_affinity_offset=1,
        )
        pinned.pin_caller()
        batched.async_reset()

        def overlapped() -> float:
            start = time.perf_counter()
            observation, _, _, _, _, env_ids = batched.recv()
            model(observation["bitboards"])
            batched.send(batched.sample_actions()[env_ids], env_ids)
            return time.perf_counter() - start

        rates.append(timed_rate(overlapped, half, seconds, 3))
        batched.recv()
    return rates[0], rates[1]


def main() -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("--threads", default="1,2,4,6,8,10,12,14")
    parser.add_argument("--envs", default="256,1024")
    parser.add_argument("--kinds", default="bitboards,pettingzoo")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--no-envpool", action="store_true")
    parser.add_argument("--no-calibration", action="store_true")
    parser.add_argument("--no-async", action="store_true")
    parser.add_argument("--model-widths", default="64,256")
    parser.add_argument(
        "--no-pin", action="store_true", help="leave the threads free within each run's vCPUs"
    )
    args = parser.parse_args()
    global PIN
    PIN = not args.no_pin
    cpus = vcpus()
    counts = [t for t in map(int, args.threads.split(",")) if t <= len(cpus)]
    seconds, runs = (0.1, 2) if args.quick else (0.25, 3)
    envpool_ok = not args.no_envpool
    if envpool_ok:
        try:
            import envpool  # noqa: F401
        except ImportError:
            envpool_ok = False
            print(f"# {ENVPOOL_HINT}")
    print(
        f"# vCPUs {cpus[0]}-{cpus[-1]}; step() timed alone, median of {runs} runs of "
        f"{seconds} s; threads {'pinned' if PIN else 'free within the set'}; "
        f"Python {sys.version.split()[0]}"
    )
    header = (
        f"{'kind':>10} {'envs':>5} {'T':>3} {'steps/s':>13} {'ratio':>6} {'eff':>5} "
        f"{'capacity':>13} {'host eff':>8} {'EnvPool':>10} {'x EnvPool':>9}"
    )
    print(header)
    top = cpus[: max(counts)]
    kinds = [k for name in args.kinds.split(",") for k in KINDS if k == name]
    for kind in kinds:
        for envs in map(int, args.envs.split(",")):
            alone: dict[int, float] = {}
            if not args.no_calibration:
                for cpu in top:
                    alone[cpu] = ours_rate(kind, envs, [cpu], seconds / 2, 1)
            base = None
            peer_cache: dict[int, float] = {}
            for t in counts:
                chosen = cpus[:t]
                rate = ours_rate(kind, envs, chosen, seconds, runs)
                base = base or rate
                capacity = sum(alone[c] for c in chosen) if alone else None
                peer = None
                if envpool_ok:
                    # Its observation is the same for both kinds: measured once per envs and T.
                    peer = peer_cache.get(t) or envpool_rate(envs, chosen, seconds, runs)
                    peer_cache[t] = peer
                cap = f"{capacity:>13,.0f}" if capacity else f"{'-':>13}"
                host = f"{rate / capacity:>8.2f}" if capacity else f"{'-':>8}"
                versus = f"{peer:>10,.0f} {rate / peer:>8.0f}x" if peer else f"{'-':>10} {'-':>9}"
                print(
                    f"{kind:>10} {envs:>5} {t:>3} {rate:>13,.0f} {rate / base:>6.2f} "
                    f"{rate / base / t:>5.2f} {cap} {host} {versus}",
                    flush=True,
                )
    if not args.no_async:
        threads = min(7, len(cpus) - 1)
        for width in map(int, args.model_widths.split(",")):
            lock, over = async_gain(1024, threads, width, cpus, seconds)
            print(
                f"# async, 1024 envs bitboards, {threads} pool threads + the caller, model "
                f"(rows x 768) @ (768 x {width}) float32: step() {lock:,.0f} steps/s, "
                f"send()/recv() by halves {over:,.0f} steps/s, gain {over / lock:.2f}x",
                flush=True,
            )
    return 0


if __name__ == "__main__":
    sys.exit(main())
