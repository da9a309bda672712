#!/usr/bin/env python3
"""Collect self-play steps from vectorised environments into shards of training data.

    python examples/collect.py --shards 8 --envs 64 --steps 256 --seed 7 --out data
    python examples/collect.py --shards 64 --workers 8 --out data     # 8 processes

Each shard is one `zelto_rl.VectorEnv` of --envs environments, played for --steps steps by a
random policy (`sample_actions()`'s draws, seeded from the run's seed and the shard's index)
in one `VectorEnv.rollout` call, in one worker process; the shards are spread over --workers
processes (default: the usable cores), in runs of consecutive shards, each worker writing one
shard on a background thread while it plays the next (`zelto_rl.shards.ShardWriter`). A shard
depends on the seed and its index only, so the files are byte for byte the same for any
number of workers. They are written to --out as shard-000000.npz.zst, shard-000001.npz.zst,
... (--codec zstd, the default; --codec none or deflate write shard-000000.npz, ...: see
`zelto_rl.shards`); the folder is made and tried before any work, and each file is written
whole or not at all.

A shard holds one row per environment and step, (steps, envs, ...):

    planes      uint8 (S, E, 96)    the twelve 8 x 8 planes seen by the side to move, before
                                    the action, bit-packed (numpy.packbits over 768 cells)
    mask_counts uint8 (S, E)        the number of legal actions there
    mask_indices int16 (T,)         the legal actions themselves, ascending, row after row
                                    (T = the sum of the counts): row [s, e]'s actions start
                                    at the sum of the counts of the rows before it
    actions     int16 (S, E)        the action taken
    rewards     float32 (S, E)      the reward of the side that moved (+1 win, 0, -1)
    terminated  uint8 (S, E / 8)    bit-packed: the game ended with this action
    truncated   uint8 (S, E / 8)    bit-packed: the game reached --max-plies
    restarted   uint8 (S, E / 8)    bit-packed: the game had ended, this step started it again
                                    (its action was not played)

`zelto_rl.shards.read_shard(path, unpack=True)` gives the arrays back with the masks as
"masks" (S, E, 4672) int8 (step()'s masks, in place of the counts and indices), the planes as
(S, E, 12, 8, 8) bool and the flags as (S, E) bool; a --codec none or deflate file is a plain
.npz, where `numpy.unpackbits(shard["planes"], axis=-1)` and the like unpack them.
"""

from __future__ import annotations

import argparse
import hashlib
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt
from parallel import describe, run_jobs, usable_cores
from zelto_rl import VectorEnv
from zelto_rl.shards import (
    CODECS,
    DEFAULT_CODEC,
    ShardWriter,
    check_codec,
    npz_bytes,
    shard_name,
)

# One shard's job: (index, seed, envs, steps, max_plies, codec).
Task = tuple[int, int, int, int, "int | None", str]
# A worker's job: (first shard, shards, seed, envs, steps, max_plies, codec, folder).
Block = tuple[int, int, int, int, int, "int | None", str, str]

FLAGS = ("terminated", "truncated", "restarted")


def shard_seed(seed: int, index: int) -> int:
    """The environments' seed of shard `index`: a function of the run's seed and the index."""
    digest = hashlib.sha256(f"{seed}:{index}".encode()).digest()
    return int.from_bytes(digest[:8], "little")


def empty_rows(envs: int) -> dict[str, npt.NDArray[Any]]:
    """The arrays of a rollout of no steps."""
    return {
        "observations": np.zeros((0, envs, 96), np.uint8),
        "mask_indices": np.zeros(0, np.int16),
        "mask_offsets": np.zeros(1, np.int64),
        "actions": np.zeros((0, envs), np.int16),
        "rewards": np.zeros((0, envs), np.float32),
        **{name: np.zeros((0, envs), bool) for name in FLAGS},
    }


def collect(
    index: int,
    seed: int,
    envs: int,
    steps: int,
    max_plies: int | None,
    out: dict[str, npt.NDArray[Any]] | None = None,
) -> dict[str, npt.NDArray[Any]]:
    """The arrays of shard `index`, the rollout written into `out` when given (the arrays of
    an earlier rollout of the same shape, to be reused)."""
    env = VectorEnv(envs, seed=shard_seed(seed, index), observation="planes", max_plies=max_plies)
    rows = (
        env.rollout(steps, out=out, masks="indices", observations="packed")
        if steps
        else empty_rows(envs)
    )
    return {
        "planes": rows["observations"],
        "mask_counts": np.diff(rows["mask_offsets"]).astype(np.uint8).reshape(-1, envs),
        "mask_indices": rows["mask_indices"],
        "actions": rows["actions"],
        "rewards": rows["rewards"],
        **{name: np.packbits(rows[name], axis=-1) for name in FLAGS},
    }


def rollout_out(arrays: dict[str, npt.NDArray[Any]]) -> dict[str, npt.NDArray[Any]]:
    """The arrays of a shard that a later rollout may write into again."""
    return {
        "observations": arrays["planes"],
        "actions": arrays["actions"],
        "rewards": arrays["rewards"],
    }


def shard_bytes(task: Task) -> bytes:
    """A job for workers that do not share the disk (Ray's): one shard's file, as bytes."""
    index, seed, envs, steps, max_plies, codec = task
    return npz_bytes(collect(index, seed, envs, steps, max_plies), codec)  # type: ignore[arg-type]


def shard_path(out: Path, index: int, codec: str) -> Path:
    return out / shard_name(index, codec)  # type: ignore[arg-type]


# The two sets of arrays of the last job a worker ran, kept for its next job of the same
# shape: making them anew would touch every page of them again.
_spare: dict[tuple[int, int], list[dict[str, npt.NDArray[Any]] | None]] = {}


def write_block(block: Block) -> int:
    """A worker's job: shards first .. first + count - 1 written into the folder, each on a
    background thread while the next one is played, into one of two sets of arrays."""
    first, count, seed, envs, steps, max_plies, codec, folder = block
    spare = _spare.get((envs, steps)) or [None, None]
    _spare.clear()
    with ShardWriter(codec) as writer:  # type: ignore[arg-type]
        for index in range(first, first + count):
            # The set written two shards ago is free: the writer finished it before taking the
            # last one.
            arrays = collect(index, seed, envs, steps, max_plies, spare[index % 2])
            if steps:
                spare[index % 2] = rollout_out(arrays)
            writer.write(shard_path(Path(folder), index, codec), arrays)
    _spare[(envs, steps)] = spare
    return count


def prepare_folder(out: Path) -> None:
    """Makes the output folder and tries a file in it, before any work."""
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryFile(dir=out):
        pass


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
    parser.add_argument(
        "--codec",
        choices=CODECS,
        default=DEFAULT_CODEC,
        help=f"how the shards are compressed (default {DEFAULT_CODEC}; see zelto_rl.shards)",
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
    try:
        check_codec(args.codec)
    except ImportError as error:
        parser.error(str(error))
    return args


def tasks(args: argparse.Namespace) -> list[Task]:
    return [
        (index, args.seed, args.envs, args.steps, args.max_plies, args.codec)
        for index in range(args.shards)
    ]


def blocks(args: argparse.Namespace, workers: int) -> list[Block]:
    """The shards cut into runs of consecutive ones, four runs a worker (fewer for few
    shards): a worker overlaps writing one shard with playing the next within a run."""
    size = max(1, -(-args.shards // (4 * workers)))
    return [
        (
            first,
            min(size, args.shards - first),
            args.seed,
            args.envs,
            args.steps,
            args.max_plies,
            args.codec,
            str(args.out),
        )
        for first in range(0, args.shards, size)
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
            for block in blocks(args, 1):
                written += write_block(block)
        else:
            for outcome in run_jobs(write_block, blocks(args, workers), workers):
                if outcome.error is not None:
                    print(
                        f"collect.py: shard {outcome.input[0]} failed: {describe(outcome.error)}",
                        file=sys.stderr,
                    )
                    return 1
                assert outcome.value is not None
                written += outcome.value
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
