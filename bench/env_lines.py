"""The environment line: steps per second of zelto_rl's environments beside the chess
environments reinforcement learning users pick today, in one interleaved run on one core, and
the collect job of examples/collect.py on 1, 2, 4, ... processes.

A step is one move in one game with its legal-move mask and its observation written, and the
end of the game tested; a game that ends starts again. Each side in its fastest natural form:

- ours: `VectorEnv(N, observation=KIND)`, `env.step(env.sample_actions())` in a loop, for
  each observation kind and N = 1, 16, 256; and zelto_rl.pettingzoo's `env()` through the AEC
  API (`last()`, a random legal action from the mask, `step()`);
- PettingZoo's chess_v6 through the same AEC loop;
- open_spiel's chess: `legal_actions()`, `apply_action()`, `observation_tensor()`;
- pgx's chess: `init` and `step` under `jax.jit(jax.vmap(...))` with auto-reset, a random legal
  action drawn inside the compiled step, at the same N (CPU);
- fastchess: `legal_moves_uci()`, `push_uci()`, `to_tensor()`, a new board after a game
  without moves or 100 plies without a capture or pawn move.

`VectorEnv.rollout` at 256 environments, into arrays made once (masks and planes bit-packed
as the collect job takes them, and in step()'s dense form), is sampled in the same run and
compared with the step loop of the same kind and size.

Each VectorEnv row is compared with the fastest peer at its N (the single-game peers run one
game whatever N), and held to an absolute rate where one is set; the AEC row is compared with
chess_v6. A missing peer is left out with a hint (bench/requirements.txt lists them).

The collect job (`collect.write_block`: shards played by `rollout` and written to files in
/dev/shm by the background writer) runs first in this process pinned to one vCPU with each
codec, for its steps/s and the bytes a step takes on disk; then on a pool whose workers are
each pinned to one vCPU of a fixed set (the first N usable vCPUs, sorted), after a
calibration that runs it on one process alone on each vCPU of the largest set in turn; each
row's note gives its host efficiency, its throughput over the sum of its vCPUs'
single-process rates, beside the ratio to one process that the target holds
(bench_scaling.py has the machinery and says more).
"""

from __future__ import annotations

import os
import random
import statistics
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any, Literal

import example_modules
import numpy as np
from bench_timing import Side, format_ratio, paired_ratios
from lines import progress, span
from report import Row

if TYPE_CHECKING:
    from lines import Bench

LINE = "environment"
DESCRIPTION = (
    "RL environment steps/s: VectorEnv, our PettingZoo env, chess_v6, open_spiel, "
    "pgx, fastchess; VectorEnv.rollout vs the step loop; the collect job (files written) "
    "with each codec, and on 1, 2, 4, ... processes"
)
BATCHES = (1, 16, 256)
Kind = Literal["pettingzoo", "planes", "bitboards"]
KINDS: tuple[Kind, ...] = ("pettingzoo", "planes", "bitboards")
# Steps per second of one process, for VectorEnv at 256 environments.
RATE_TARGETS = {("pettingzoo", 256): 500_000.0, ("bitboards", 256): 2_000_000.0}
AEC_TARGET = 50.0  # times chess_v6
HINTS = {
    "chess_v6": "pip install pettingzoo pygame chess",
    "open_spiel": "pip install open_spiel",
    "pgx": "pip install pgx jax jaxlib",
    "fastchess": "pip install numpy setuptools && pip install --no-build-isolation fastchess",
}


@dataclass
class RateRow(Row):
    """A row held to an absolute rate of ours as well (steps per second)."""

    rate: float = 0.0
    rate_target: float | None = None

    @property
    def met(self) -> bool | None:
        held = super().met
        if self.rate_target is None:
            return held
        return held is not False and self.rate >= self.rate_target

    def target_text(self) -> str:
        if self.rate_target is None:
            return super().target_text()
        return f">= {self.rate_target:,.0f} steps/s"


# ---- the sides: each a batch of steps that goes on where the last one stopped


def vector_side(kind: Kind, count: int) -> Side:
    from zelto_rl import VectorEnv

    env = VectorEnv(count, seed=0, observation=kind)
    env.reset()
    loops = max(1, 1024 // count)

    def batch() -> None:
        for _ in range(loops):
            env.step(env.sample_actions())

    return Side(f"VectorEnv {kind} {count}", batch, loops * count)


# The rollout rows: VectorEnv.rollout at 256 environments beside the step loop it replaces,
# in the form the collect job takes (masks and planes bit-packed) and in step()'s own form.
MaskForm = Literal["dense", "packed", "indices"]
ObservationForm = Literal["dense", "packed"]
ROLLOUT_FORMS: tuple[tuple[Kind, MaskForm, ObservationForm], ...] = (
    ("planes", "packed", "packed"),
    ("planes", "dense", "dense"),
)
ROLLOUT_TARGET = 0.8  # times the step loop's steps/s


def rollout_side(
    kind: Kind,
    count: int,
    masks: MaskForm,
    observations: ObservationForm,
) -> Side:
    """`VectorEnv.rollout` of 1024 // count steps into arrays made once, as a caller that
    collects data reuses them."""
    from zelto_rl import VectorEnv

    env = VectorEnv(count, seed=0, observation=kind)
    steps = max(1, 1024 // count)
    out = env.rollout(steps, masks=masks, observations=observations)

    def batch() -> None:
        env.rollout(steps, out=out, masks=masks, observations=observations)

    return Side(f"VectorEnv.rollout {kind} {count} {masks}", batch, steps * count)


def aec_side(name: str, make: Callable[[], Any], moves: int) -> Side:
    """`moves` moves of the AEC loop a PettingZoo user writes, random legal actions."""
    env = make()
    env.reset(seed=0)
    rng = random.Random(0)

    def batch() -> None:
        done = 0
        while done < moves:
            if not env.agents:
                env.reset()
                continue
            observation, _, termination, truncation, _ = env.last()
            if termination or truncation:
                env.step(None)
                continue
            # The quickest plain form: nonzero() of an int8 mask is four times slower.
            legal = observation["action_mask"].astype(bool).nonzero()[0]
            env.step(int(legal[rng.randrange(len(legal))]))
            done += 1

    return Side(name, batch, moves)


def open_spiel_side() -> Side:
    import pyspiel

    game = pyspiel.load_game("chess")
    state = [game.new_initial_state()]
    rng = random.Random(0)

    def batch() -> None:
        s = state[0]
        for _ in range(100):
            legal = s.legal_actions()
            s.apply_action(legal[rng.randrange(len(legal))])
            if s.is_terminal():
                s = state[0] = game.new_initial_state()
            s.observation_tensor()

    return Side("open_spiel", batch, 100)


def fastchess_side() -> Side:
    import fastchess

    board = [fastchess.Board()]
    rng = random.Random(0)

    def batch() -> None:
        b = board[0]
        for _ in range(200):
            legal = b.legal_moves_uci()
            if not legal or b.halfmove >= 100:
                b = board[0] = fastchess.Board()
                legal = b.legal_moves_uci()
            b.push_uci(legal[rng.randrange(len(legal))])
            b.to_tensor()

    return Side("fastchess", batch, 200)


def pgx_side(count: int) -> Side:
    import jax
    import jax.numpy as jnp
    import pgx
    from pgx.experimental import auto_reset

    env = pgx.make("chess")
    step_one = auto_reset(env.step, env.init)

    @jax.jit
    def step(state: Any, key: Any) -> tuple[Any, Any]:
        key, draw, reset = jax.random.split(key, 3)
        logits = jnp.where(state.legal_action_mask, 0.0, -jnp.inf)
        action = jax.random.categorical(draw, logits, axis=-1)
        return jax.vmap(step_one)(state, action, jax.random.split(reset, count)), key

    key = jax.random.PRNGKey(0)
    state = [jax.jit(jax.vmap(env.init))(jax.random.split(key, count)), key]
    loops = max(1, 64 // count)
    state[0], state[1] = step(state[0], state[1])  # compiled here, outside the timing

    def batch() -> None:
        s, k = state
        for _ in range(loops):
            s, k = step(s, k)
        jax.block_until_ready(s)
        state[0], state[1] = s, k

    return Side(f"pgx {count}", batch, loops * count)


def optional(name: str, make: Callable[[], Side], missing: list[str]) -> Side | None:
    try:
        return make()
    except ImportError:
        missing.append(name)
        return None


# ---- the line


def check_aec(bench: Bench) -> None:
    """Ours and chess_v6 give the same observations over 40 plies of the same actions."""
    from pettingzoo.classic.chess import chess as chess_v6  # type: ignore[import-untyped]
    from zelto_rl import pettingzoo as ours

    envs = [chess_v6.env(), ours.env()]
    for env in envs:
        env.reset(seed=0)
    same = True
    rng = random.Random(3)
    for _ in range(40):
        seen = [env.last()[0] for env in envs]
        same &= all(np.array_equal(seen[0][k], seen[1][k]) for k in seen[0])
        legal = np.flatnonzero(seen[0]["action_mask"])
        action = int(legal[rng.randrange(len(legal))])
        for env in envs:
            env.step(action)
    bench.check(LINE, same, "the PettingZoo env and chess_v6 observe the same positions")


def environment(bench: Bench) -> None:
    import system_lines

    missing: list[str] = []
    affinity = system_lines.one_core()
    try:
        ours = {(kind, n): vector_side(kind, n) for kind in KINDS for n in BATCHES}
        rollouts = {form: rollout_side(form[0], 256, form[1], form[2]) for form in ROLLOUT_FORMS}
        singles = [
            side
            for side in (
                optional("open_spiel", open_spiel_side, missing),
                optional("fastchess", fastchess_side, missing),
            )
            if side is not None
        ]
        pgx = {}
        for n in BATCHES:
            side = optional("pgx", lambda: pgx_side(n), missing)
            if side is None:
                break
            pgx[n] = side
        aec = []
        try:
            from pettingzoo.classic.chess import chess as chess_v6
            from zelto_rl import pettingzoo as our_pettingzoo

            check_aec(bench)
            aec = [
                aec_side("zelto_rl.pettingzoo", our_pettingzoo.env, 200),
                aec_side("chess_v6", chess_v6.env, 10),
            ]
        except ImportError:
            missing.append("chess_v6")
        sides = [*ours.values(), *rollouts.values(), *singles, *pgx.values(), *aec]
        progress(f"  {len(sides)} sides on core {sorted(os.sched_getaffinity(0))}")
        bench.sample(sides)
    finally:
        if affinity is not None:
            os.sched_setaffinity(0, affinity)

    for (kind, n), side in ours.items():
        peers = [*singles, *([pgx[n]] if n in pgx else [])]
        fastest = min(peers, key=lambda p: p.median_ns) if peers else None
        rate = 1e9 / side.median_ns
        ratios = paired_ratios(fastest, side) if fastest else []
        bench.rows.append(
            RateRow(
                LINE,
                f"VectorEnv {kind}, {n} env{'s' if n > 1 else ''}",
                f"{rate:,.0f} steps/s",
                f"{1e9 / fastest.median_ns:,.0f} steps/s ({fastest.name})" if fastest else "-",
                speedup=statistics.median(ratios) if ratios else None,
                speedup_range=span(ratios) if ratios else None,
                peer_name=fastest.name if fastest else "",
                rate=rate,
                rate_target=RATE_TARGETS.get((kind, n)),
                values={"steps_per_s": rate},
            )
        )
    for (kind, masks, observations), side in rollouts.items():
        loop = ours[(kind, 256)]
        ratios = paired_ratios(loop, side)
        bench.rows.append(
            Row(
                LINE,
                f"VectorEnv.rollout {kind}, 256 envs, masks={masks!r}, "
                f"observations={observations!r} vs the step loop",
                f"{1e9 / side.median_ns:,.0f} steps/s",
                f"{1e9 / loop.median_ns:,.0f} steps/s (step(sample_actions()))",
                speedup=statistics.median(ratios),
                speedup_range=span(ratios),
                speedup_target=ROLLOUT_TARGET,
                peer_name="step loop",
                values={"steps_per_s": 1e9 / side.median_ns},
            )
        )
    for side in [*singles, *pgx.values()]:
        bench.rows.append(
            Row(
                LINE,
                f"{side.name} (peer)",
                "-",
                f"{1e9 / side.median_ns:,.0f} steps/s",
                values={"steps_per_s": 1e9 / side.median_ns},
            )
        )
    if aec:
        ratios = paired_ratios(aec[1], aec[0])
        bench.rows.append(
            Row(
                LINE,
                "PettingZoo AEC loop, ours vs chess_v6",
                f"{1e9 / aec[0].median_ns:,.0f} steps/s",
                f"{1e9 / aec[1].median_ns:,.0f} steps/s",
                speedup=statistics.median(ratios),
                speedup_range=span(ratios),
                speedup_target=AEC_TARGET,
                peer_name="chess_v6",
                values={"steps_per_s": 1e9 / aec[0].median_ns},
            )
        )
    for name in dict.fromkeys(missing):
        bench.skip(LINE, f"{name} is not installed: {HINTS[name]}", f"{name} (peer)")
    codec_rows(bench)
    collect_scaling(bench)


# ---- the collect job on many processes


# One task of the collect job: SHARDS_PER_TASK shards of ENVS environments x STEPS steps,
# written as files (zstd) into a folder in memory, each while the next one plays.
ENVS, STEPS, SHARDS_PER_TASK = 256, 128, 4
COLLECT_TARGET = 1_000_000.0  # steps/s of one process, file written


def collect_folder() -> str:
    folder = os.path.join(
        "/dev/shm" if os.path.isdir("/dev/shm") else "/tmp", "zelto-bench-collect"
    )
    os.makedirs(folder, exist_ok=True)
    return folder


def collect_task(index: int, codec: str = "zstd") -> int:
    """One task of the collect job, its shards written to files; the number of steps. Each
    worker writes over the same few names, so the folder stays small."""
    collect = example_modules.load("collect")

    first = (os.getpid() % 1000) * SHARDS_PER_TASK
    collect.write_block((first, SHARDS_PER_TASK, index, ENVS, STEPS, None, codec, collect_folder()))
    return SHARDS_PER_TASK * ENVS * STEPS


def codec_rows(bench: Bench) -> None:
    """The collect job on this process (pinned to one vCPU) with each codec: steps/s with the
    files written, and the bytes a step takes on disk."""
    import system_lines

    collect = example_modules.load("collect")
    from zelto_rl.shards import CODECS, check_codec

    affinity = system_lines.one_core()
    try:
        for codec in CODECS:
            try:
                check_codec(codec)
            except ImportError as error:
                bench.skip(LINE, str(error), f"collect job, codec {codec}")
                continue
            collect_task(0, codec)  # warm: the arrays made, the pages touched
            rates = []
            for run in range(1 if bench.args.quick else 3):
                start = time.perf_counter()
                steps = collect_task(run + 1, codec)
                rates.append(steps / (time.perf_counter() - start))
            folder = collect_folder()
            first = (os.getpid() % 1000) * SHARDS_PER_TASK
            size = sum(
                os.path.getsize(collect.shard_path(Path(folder), first + k, codec))
                for k in range(SHARDS_PER_TASK)
            )
            rate = statistics.median(rates)
            per_step = size / (SHARDS_PER_TASK * ENVS * STEPS)
            bench.rows.append(
                RateRow(
                    LINE,
                    f"collect job, 1 process, files written, codec {codec}",
                    f"{rate:,.0f} steps/s, {per_step:.1f} bytes/step",
                    rate=rate,
                    rate_target=COLLECT_TARGET if codec == "zstd" else None,
                    values={"steps_per_s": rate, "bytes_per_step": per_step},
                )
            )
    finally:
        if affinity is not None:
            os.sched_setaffinity(0, affinity)


def warm(_: int) -> tuple[int, tuple[int, ...]]:
    import bench_scaling

    collect_task(0)
    time.sleep(0.2)
    return bench_scaling.placement()


def collect_rates(pool: Any, tasks: int, runs: int) -> list[float]:
    """Steps per second of `tasks` shards on `pool`, once for each of `runs`."""
    rates = []
    for _ in range(runs):
        start = time.perf_counter()
        steps = sum(pool.map(collect_task, range(tasks), chunksize=1))
        rates.append(steps / (time.perf_counter() - start))
    return rates


def time_collect(workers: int, tasks_per_worker: int, runs: int) -> float:
    """Median steps per second of the job on a warm pool of `workers` processes, each pinned
    to its vCPU and with the same number of shards (weak scaling)."""
    import bench_scaling

    with bench_scaling.pinned_pool(workers, warm) as (pool, _):
        return statistics.median(collect_rates(pool, tasks_per_worker * workers, runs))


def collect_scaling(bench: Bench) -> None:
    import bench_scaling

    top = bench.args.max_workers or len(os.sched_getaffinity(0))
    physical = bench_scaling.physical_cores()
    quick = bench.args.quick
    tasks = 2 if quick else 6
    with bench_scaling.pinned_pool(1, warm) as (pool, _):
        calibration = bench_scaling.calibrate_pool(
            pool, bench_scaling.vcpu_set(top), lambda: collect_rates(pool, tasks, 1)[0]
        )
    progress(f"  collect job, {calibration.summary('steps/s')}")
    base = 0.0
    for workers in bench_scaling.worker_counts(top):
        rate = time_collect(workers, tasks, 1 if quick else 3)
        base = base or rate
        row = bench_scaling.scaling_row("collect", "steps/s", workers, rate, base, calibration)
        bench.rows.append(
            bench_scaling.report_row(
                LINE,
                f"collect job, {workers} process{'es' if workers > 1 else ''} vs 1",
                row,
                f"{base:,.0f} steps/s",
                0.85 * workers if 1 < workers <= physical else None,
                {"steps_per_s": rate, "efficiency": row.efficiency},
            )
        )
    progress(
        f"  collect scaling up to {top} processes ({physical} physical cores); "
        f"ratios {', '.join(format_ratio(r.speedup or 0) for r in bench.rows[-3:])} ..."
    )
