#!/usr/bin/env python3
"""Collect self-play steps from vectorised environments into shards of training data.

    python examples/collect.py --shards 8 --envs 64 --steps 256 --seed 7 --out data
    python examples/collect.py --shards 64 --workers 8 --out data     # 8 processes

Each shard is one `zelto_rl.VectorEnv` of --envs environments, played for --steps steps by a
random policy (`sample_actions()`, seeded from the run's seed and the shard's index), in one
worker process; the shards are spread over --workers processes (default: the usable cores).
A shard depends on the seed and its index only, so the files are byte for byte the same for
any number of workers. They are written to --out as shard-00000.npz, shard-00001.npz, ...;
the folder is made and tried before any work, and each file is written whole or not at all.

A shard holds one row per environment and step, (steps, envs, ...):

    planes      uint8 (S, E, 96)    the twelve 8 x 8 planes seen by the side to move, before
                                    the action, bit-packed (numpy.packbits over 768 cells)
    masks       uint8 (S, E, 584)   the legal actions there, bit-packed over 4672
    actions     int16 (S, E)        the action taken
    rewards     float32 (S, E)      the reward of the side that moved (+1 win, 0, -1)
    terminated  uint8 (S, E / 8)    bit-packed: the game ended with this action
    truncated   uint8 (S, E / 8)    bit-packed: the game reached --max-plies
    restarted   uint8 (S, E / 8)    bit-packed: the game had ended, this step started it again
                                    (its action was not played)

`numpy.unpackbits(shard["masks"], axis=-1, count=4672)` gives the masks back, and likewise
with 768 cells (then reshape to (12, 8, 8)) for the planes and with E for the flags.
"""

from __future__ import annotations

import argparse
import hashlib
import io
import os
import sys
import time
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt
from parallel import describe, run_jobs, usable_cores
from selfplay import Output, write_npz
from zelto_rl import VectorEnv

ACTIONS = 4672


def shard_seed(seed: int, index: int) -> int:
    """The environments' seed of shard `index`: a function of the run's seed and the index."""
    digest = hashlib.sha256(f"{seed}:{index}".encode()).digest()
    return int.from_bytes(digest[:8], "little")


def collect(
    index: int, seed: int, envs: int, steps: int, max_plies: int | None
) -> dict[str, npt.NDArray[Any]]:
    """The arrays of shard `index`."""
    env = VectorEnv(envs, seed=shard_seed(seed, index), observation="planes", max_plies=max_plies)
    planes, mask = env.reset()
    rows: dict[str, list[npt.NDArray[Any]]] = {
        name: []
        for name in (
            "planes",
            "masks",
            "actions",
            "rewards",
            "terminated",
            "truncated",
            "restarted",
        )
    }
    ended = np.zeros(envs, dtype=bool)
    for _ in range(steps):
        actions = env.sample_actions()
        rows["planes"].append(np.packbits(planes.reshape(envs, -1), axis=-1))
        rows["masks"].append(np.packbits(mask.view(np.uint8), axis=-1))
        rows["actions"].append(actions.astype(np.int16))
        rows["restarted"].append(np.packbits(ended))
        planes, mask, reward, terminated, truncated = env.step(actions)
        rows["rewards"].append(reward.copy())
        rows["terminated"].append(np.packbits(terminated))
        rows["truncated"].append(np.packbits(truncated))
        ended = terminated | truncated
    return {
        name: np.stack(values) if values else np.zeros((0,), dtype=np.uint8)
        for name, values in rows.items()
    }


def shard_bytes(task: tuple[int, int, int, int, int | None]) -> bytes:
    """A worker's job: (index, seed, envs, steps, max_plies) to the shard's .npz file."""
    buffer = io.BytesIO()
    write_npz(buffer, collect(*task))
    return buffer.getvalue()


def shard_path(out: Path, index: int) -> Path:
    return out / f"shard-{index:05d}.npz"


def prepare_folder(out: Path) -> None:
    """Makes the output folder and tries a file in it, before any work."""
    out.mkdir(parents=True, exist_ok=True)
    Output(shard_path(out, 0)).discard()


def write_shard(out: Path, index: int, data: bytes) -> None:
    """The shard's file, written whole to a temporary name and renamed."""
    path = shard_path(out, index)
    temporary = path.with_name(f".{path.name}.part")
    temporary.write_bytes(data)
    os.replace(temporary, path)


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Collect self-play steps of vectorised environments into .npz shards."
    )
    parser.add_argument("--shards", type=int, default=8, help="number of shards (default 8)")
    parser.add_argument(
        "--envs", type=int, default=64, help="environments per shard, stepped together (default 64)"
    )
    parser.add_argument("--steps", type=int, default=256, help="steps per shard (default 256)")
    parser.add_argument("--seed", type=int, default=0, help="random seed (default 0)")
    parser.add_argument(
        "--max-plies",
        type=int,
        default=None,
        help="truncate a game after this many plies (default: none)",
    )
    parser.add_argument(
        "--workers", type=int, default=usable_cores(), help="processes (default: the usable cores)"
    )
    parser.add_argument(
        "--out", type=Path, default=Path("shards"), help="output folder (default: shards)"
    )
    args = parser.parse_args(argv)
    if args.shards < 0 or args.steps < 0:
        parser.error("--shards and --steps must be 0 or more")
    if args.envs < 1 or args.workers < 1:
        parser.error("--envs and --workers must be 1 or more")
    if args.max_plies is not None and args.max_plies < 1:
        parser.error("--max-plies must be 1 or more")
    if not 0 <= args.seed < 2**63:
        parser.error("--seed must be from 0 to 2**63 - 1")
    return args


def tasks(args: argparse.Namespace) -> list[tuple[int, int, int, int, int | None]]:
    return [
        (index, args.seed, args.envs, args.steps, args.max_plies) for index in range(args.shards)
    ]


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    try:
        prepare_folder(args.out)
    except OSError as error:
        print(f"collect.py: cannot write {args.out}: {error.strerror}", file=sys.stderr)
        return 2
    workers = min(args.workers, max(args.shards, 1))
    start = time.perf_counter()
    written = 0
    try:
        if workers == 1:
            for task in tasks(args):
                write_shard(args.out, task[0], shard_bytes(task))
                written += 1
        else:
            for outcome in run_jobs(shard_bytes, tasks(args), workers):
                if outcome.error is not None:
                    print(
                        f"collect.py: shard {outcome.input[0]} failed: {describe(outcome.error)}",
                        file=sys.stderr,
                    )
                    return 1
                assert outcome.value is not None
                write_shard(args.out, outcome.input[0], outcome.value)
                written += 1
    except KeyboardInterrupt:
        print(f"collect.py: interrupted after {written} shards", file=sys.stderr)
        return 130
    except OSError as error:
        print(f"collect.py: cannot write {args.out}: {error.strerror}", file=sys.stderr)
        return 2
    seconds = time.perf_counter() - start
    steps = args.shards * args.envs * args.steps
    rate = steps / seconds if seconds > 0 else 0.0
    processes = "1 process" if workers == 1 else f"{workers} processes"
    print(
        f"wrote {args.shards} shards of {args.envs} x {args.steps} steps to {args.out} "
        f"in {seconds:.2f} s ({rate:,.0f} steps/s, {processes})"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
