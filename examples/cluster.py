#!/usr/bin/env python3
"""Self-play, divided perft and AlphaZero training as Ray tasks and actors, on this machine
or on a cluster of machines.

    python examples/cluster.py perft 6                      # a local Ray instance, every core
    python examples/cluster.py perft 5 --fen FEN --divide
    python examples/cluster.py selfplay --games 10000 --seed 7 --out games.npz
    python examples/cluster.py collect --shards 64 --envs 256 --steps 512 --out shards
    python examples/cluster.py pgn games.pgn.zst --out shards/ --min-elo 2000
    python examples/cluster.py alphazero --workers 4 --iterations 20 --out run/
    python examples/cluster.py --address HEAD:6379 perft 7  # an existing cluster

A cluster is started by hand, with zelto_chess installed in the same Python on every machine:

    ray start --head                     # on the first machine (HEAD); it listens on port 6379
    ray start --address=HEAD:6379        # on each of the others

Without --address a local Ray instance is started for the run and stopped after it.

The jobs are the ones of perft.py, selfplay.py and collect.py, and so are the results: the same
divide lines and total as `perft.py`, and for the same seed files byte for byte the same as
`selfplay.py` and `collect.py` write (a collect task is one shard: its environments are
stepped in one worker, and the shard's file is written by the driver as it arrives); `pgn` is
`python -m zelto_rl.pgn`'s, and writes the same shards: this process reads and cuts the files,
each Ray task turns one chunk of games into the bytes of one shard, and this process writes
them (the machines need not share a disk). `alphazero` is alphazero.py's training, with its
options, its self-play on --workers Ray actors in place of processes, and on one machine the
same shards and log (see `train_on_actors`). A `Board` does not pickle, so work crosses to the
workers as a FEN plus a list of moves, or, for self-play, as game indices and the seed. Each
Ray worker process keeps one MoveGenerator (`parallel.process_generator()`) for all the tasks
it runs. The example modules travel to the workers with the job (Ray's `py_modules`);
zelto_chess itself must be installed on every machine (and zelto_rl, for `collect`, `pgn`
and `alphazero`, with PyTorch for `alphazero`).
"""

from __future__ import annotations

import argparse
import logging
import sys
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import collect
import parallel
import perft
import selfplay
from zelto_chess import Board, MoveGenerator
from zelto_rl.ordered import in_order
from zelto_rl.shards import CODECS, DEFAULT_CODEC, write_shard

try:
    import ray  # type: ignore[import-not-found, unused-ignore]  # where Ray is not installed

    HAVE_RAY = True
except ModuleNotFoundError:  # only the jobs need Ray; the module stays importable
    HAVE_RAY = False

HERE = Path(__file__).resolve().parent
# The modules the workers import: this one and the examples whose jobs it runs.
SHIPPED = [
    str(HERE / name)
    for name in (
        "parallel.py",
        "perft.py",
        "selfplay.py",
        "npz_pieces.py",
        "collect.py",
        "cluster.py",
        "alphazero.py",
    )
]


def runtime_env() -> dict[str, Any]:
    """What ray.init needs so that every worker can import the jobs."""
    return {"py_modules": SHIPPED}


def connect(address: str | None) -> None:
    """Joins the cluster at `address`, or starts a local Ray instance without one."""
    if address is None:
        # "local": a new instance of our own even when a cluster runs on this machine, which
        # a bare ray.init() would join.
        ray.init(
            address="local",
            runtime_env=runtime_env(),
            include_dashboard=False,
            logging_level=logging.WARNING,
        )
    else:
        ray.init(address=address, runtime_env=runtime_env(), logging_level=logging.WARNING)


def cluster_cpus() -> int:
    return max(int(ray.cluster_resources().get("CPU", 1)), 1)


def divided_perft(fen: str, depth: int) -> dict[str, int]:
    """The perft count below each root move, in the generator's order, counted by Ray tasks.

    The tree is cut as `perft.py --workers` cuts it, for as many workers as the cluster has
    CPUs. Depth 0 has no root move to divide by: use `perft.perft` for it.
    """
    board = Board(fen)
    generator = MoveGenerator()
    root_moves = generator(board)
    below = dict.fromkeys(root_moves, 0)
    if depth == 1:
        return dict.fromkeys(root_moves, 1)
    tasks = perft.split_tree(board, generator, depth, cluster_cpus())
    count = ray.remote(num_cpus=1)(count_subtree)
    counts: list[int] = ray.get([count.remote(task) for task in tasks])
    for (_, moves, _), nodes in zip(tasks, counts):
        below[moves[0]] += nodes
    return below


def count_subtree(task: perft.Subtree) -> int:
    """A task: one subtree's count. A fault comes back as a WorkerFault, not a dead worker."""
    return parallel.guarded(perft.count_subtree)(task)


def play_batch(task: tuple[int, int, int, int, int]) -> selfplay.Block:
    """A task of `selfplay.py`: its blocks of games, played and compressed on this worker."""
    return parallel.guarded(selfplay.play_task)(task)


def self_play(games: int, seed: int, max_plies: int) -> list[selfplay.Block]:
    """The blocks of `selfplay.py`'s games with the same seed, played by Ray tasks, in index
    order: cut where selfplay.py cuts them, so that they make the same file."""
    batch = ray.remote(num_cpus=1)(play_batch)
    refs = [
        batch.remote(task) for task in selfplay.tasks_for(games, seed, max_plies, cluster_cpus())
    ]
    blocks: list[selfplay.Block] = ray.get(refs)
    return blocks


def collect_shard(task: collect.Task) -> bytes:
    """A task: one shard's .npz file. A fault comes back as a WorkerFault."""
    return parallel.guarded(collect.shard_bytes)(task)


def collect_shards(args: argparse.Namespace) -> int:
    """The shards of `collect.py` with the same arguments, as Ray tasks, each written as soon
    as it arrives."""
    shard = ray.remote(num_cpus=1)(collect_shard)
    refs = {shard.remote(task): task[0] for task in collect.tasks(args)}
    start = time.perf_counter()
    waiting = list(refs)
    while waiting:
        done, waiting = ray.wait(waiting, num_returns=1)
        index = refs[done[0]]
        write_shard(collect.shard_path(args.out, index, args.codec), ray.get(done[0]))
    seconds = time.perf_counter() - start
    steps = args.shards * args.envs * args.steps
    rate = steps / seconds if seconds > 0 else 0.0
    print(
        f"wrote {args.shards} shards of {args.envs} x {args.steps} steps to {args.out} "
        f"in {seconds:.2f} s ({rate:,.0f} steps/s, {cluster_cpus()} CPUs)"
    )
    return 0


def pgn_results(folder: Path, min_elo: int | None) -> Any:
    """The shards of `python -m zelto_rl.pgn` made by Ray tasks and written here, in order."""
    from zelto_rl import shards

    make = ray.remote(num_cpus=1)(shards.shard_bytes)

    def finish(ref: Any) -> tuple[bytes, dict[str, int]]:
        result: tuple[bytes, dict[str, int]] = ray.get(ref)
        return result

    def run(jobs: Iterator[shards.Task]) -> Iterator[tuple[shards.Task, dict[str, int]]]:
        window = 3 * cluster_cpus()
        for task, (data, counts) in in_order(
            lambda job: make.remote(job, min_elo), jobs, window, finish
        ):
            shards.write_shard(folder / shards.shard_name(task.shard), data)
            yield task, counts

    return run


def check_pgn(args: argparse.Namespace) -> None:
    """The inputs and the output folder, refused in one line (exit 2) before Ray starts."""
    import codecs

    from zelto_rl import shards

    try:
        codecs.lookup(args.encoding)
    except LookupError:
        perft.fail(f"unknown encoding {args.encoding!r}")
    fault = shards.check_inputs(args.files) or shards.check_output(args.out)
    if fault:
        perft.fail(fault)


def run_pgn(args: argparse.Namespace) -> int:
    from zelto_rl import shards

    start = time.perf_counter()
    # The tasks carry their text: the workers may be on machines without the files.
    totals = shards.convert(
        args.files,
        args.out,
        pgn_results(args.out, args.min_elo),
        args.shard_games,
        args.encoding,
        ship_text=True,
    )
    print(shards.summary(totals, args.out, time.perf_counter() - start, cluster_cpus()))
    return 0


class SelfPlayer:
    """A Ray actor of `alphazero`: one Search and one copy of the network, kept across the
    iterations; each iteration loads the learner's weights into the copy and plays."""

    def __init__(self, args: argparse.Namespace) -> None:
        # PyTorch is imported by the actors and the `alphazero` job only, not by the other jobs.
        import alphazero
        import torch

        torch.set_num_threads(1)
        self.args = args
        self.net = alphazero.make_net(args)
        self.search = alphazero.new_search(args, 0)

    def play(self, state: dict[str, Any], seed: int) -> dict[str, Any]:
        """alphazero.py's rows of one worker's games for this seed."""
        import alphazero

        self.net.load_state_dict(state)
        return alphazero.play_games(self.net, self.search, self.args, seed)


def train_on_actors(args: argparse.Namespace) -> list[dict[str, Any]]:
    """alphazero.py's training (`alphazero.learn`), its self-play on args.workers Ray actors
    of one CPU each, and its log. Each iteration the weights go to the object store once
    (ray.put) and every actor reads them from there; actor w plays the games of process w,
    so the shards and the log are alphazero.py's for the same arguments."""
    import alphazero

    player = ray.remote(num_cpus=1)(SelfPlayer)
    actors = [player.remote(args) for _ in range(args.workers)]

    def play(state: dict[str, Any], seeds: list[int]) -> list[dict[str, Any]]:
        weights = ray.put(state)
        parts: list[dict[str, Any]] = ray.get(
            [actor.play.remote(weights, seed) for actor, seed in zip(actors, seeds)]
        )
        return parts

    try:
        return alphazero.learn(args, play)
    finally:
        for actor in actors:
            ray.kill(actor)


def run_alphazero(args: argparse.Namespace) -> int:
    cpus = cluster_cpus()
    if args.workers > cpus:
        # An actor takes one CPU for its life: the ones past the cluster's CPUs would never
        # start, and the first iteration would wait for them for ever.
        perft.fail(f"--workers {args.workers} needs as many CPUs, and the cluster has {cpus}")
    start = time.perf_counter()
    log = train_on_actors(args)
    print(
        f"trained {len(log)} iterations with {args.workers} self-play actors in "
        f"{time.perf_counter() - start:.2f} s; shards, log.json and curves.png in {args.out}"
    )
    return 0


def check_alphazero(argv: list[str]) -> argparse.Namespace:
    """alphazero.py's options, and its output folder made, before Ray starts."""
    try:
        import alphazero
    except ModuleNotFoundError as error:
        if error.name != "torch":
            raise
        perft.fail("the alphazero job needs PyTorch: pip install torch")
    args = alphazero.parse_args(argv, prog="cluster.py alphazero")
    if args.workers < 1 or args.games < 1 or args.iterations < 0:
        perft.fail("--workers and --games must be 1 or more and --iterations 0 or more")
    try:
        args.out.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        perft.fail(f"cannot write {args.out}: {error.strerror}")
    return args


def check_perft(args: argparse.Namespace) -> Board:
    """The board to count, refused in one line (exit 2) before the cluster is asked."""
    board = perft.read_board(args.fen)
    if args.depth > 0 and perft.side_without_king(board) == board.turn():
        perft.fail(
            f"cannot count moves in {board.fen()!r}: {board.turn()}, the side to move, "
            "has pieces but no king"
        )
    return board


def run_perft(args: argparse.Namespace, board: Board) -> int:
    depth: int = args.depth
    print(f"perft depth {depth} on {cluster_cpus()} CPUs: {board.fen()}", flush=True)
    start = time.perf_counter()
    try:
        if depth == 0:
            total = 1
        else:
            below = divided_perft(args.fen, depth)
            if args.divide:
                for move, nodes in below.items():
                    print(f"{move}: {nodes}")
            total = sum(below.values())
    except BaseException as error:
        # A task's fault arrives as a RayTaskError that is also a WorkerFault; cutting the tree
        # here may meet the fault itself.
        if not (isinstance(error, parallel.WorkerFault) or perft.is_internal_fault(error)):
            raise
        perft.fail_inside_tree(board, error)
    return perft.report_total("cluster.py", total, time.perf_counter() - start, args.expect)


def check_selfplay(args: argparse.Namespace) -> selfplay.Output:
    """The output file, tried before the cluster is asked (see selfplay.Output)."""
    path = selfplay.output_path(args.out)
    try:
        return selfplay.Output(path)
    except OSError as error:
        perft.fail(f"cannot write {path}: {error.strerror}")


def run_selfplay(args: argparse.Namespace, output: selfplay.Output) -> int:
    start = time.perf_counter()
    blocks = self_play(args.games, args.seed, args.max_plies)
    output.commit(blocks, args.max_plies)
    seconds = time.perf_counter() - start
    positions = sum(block.positions for block in blocks)
    rate = positions / seconds if seconds > 0 else 0.0
    print(
        f"wrote {positions} positions from {args.games} games to {output.path} "
        f"in {seconds:.2f} s ({rate:,.0f} positions/s, {cluster_cpus()} CPUs)"
    )
    return 0


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Self-play, perft and AlphaZero training as Ray tasks and actors."
    )
    parser.add_argument(
        "--address",
        metavar="HOST:PORT",
        help="the head of a running cluster (default: start a local instance)",
    )
    jobs = parser.add_subparsers(dest="job", required=True)
    count = jobs.add_parser("perft", help="divided perft")
    count.add_argument("depth", type=int, nargs="?", default=perft.DEFAULT_DEPTH)
    count.add_argument("--fen", default=perft.START_FEN)
    count.add_argument("--divide", action="store_true", help="print the count below each move")
    count.add_argument("--expect", type=int, metavar="N", help="exit 1 unless the total is N")
    play = jobs.add_parser("selfplay", help="seeded random games to their end, into an .npz")
    play.add_argument("--games", type=int, default=100)
    play.add_argument("--seed", type=int, default=0)
    play.add_argument("--max-plies", type=int, default=200)
    play.add_argument("--out", default="selfplay.npz")
    gather = jobs.add_parser(
        "collect", help="self-play steps of vectorised environments into .npz shards (collect.py)"
    )
    gather.add_argument("--shards", type=int, default=8)
    gather.add_argument("--envs", type=int, default=64)
    gather.add_argument("--steps", type=int, default=256)
    gather.add_argument("--seed", type=int, default=0)
    gather.add_argument("--max-plies", type=int, default=None)
    gather.add_argument("--out", type=Path, default=Path("shards"))
    gather.add_argument("--codec", choices=CODECS, default=DEFAULT_CODEC)
    shard = jobs.add_parser("pgn", help="PGN files into training shards, as python -m zelto_rl.pgn")
    shard.add_argument("files", nargs="+", metavar="FILE")
    shard.add_argument("--out", required=True, type=Path, metavar="DIR")
    shard.add_argument("--min-elo", type=int, metavar="E")
    shard.add_argument("--shard-games", type=int, default=10_000, metavar="N")
    shard.add_argument("--encoding", default="utf-8")
    # alphazero.py's own parser reads this job's options (check_alphazero): it comes with
    # PyTorch, which the other jobs do not need.
    jobs.add_parser(
        "alphazero",
        add_help=False,
        help="alphazero.py's training, its self-play on Ray actors (cluster.py alphazero --help)",
    )
    args, rest = parser.parse_known_args(argv)
    if args.job == "alphazero":
        args.options = rest
    elif rest:
        parser.error(f"unrecognized arguments: {' '.join(rest)}")
    if args.job == "collect" and (
        args.shards < 0
        or args.steps < 0
        or args.envs < 1
        or (args.max_plies is not None and args.max_plies < 1)
        or not 0 <= args.seed < 2**63
    ):
        gather.error(
            "--shards and --steps must be 0 or more, --envs and --max-plies 1 or "
            "more, --seed from 0 to 2**63 - 1"
        )
    if args.job == "pgn" and (args.shard_games < 1 or (args.min_elo or 0) < 0):
        shard.error("--shard-games must be 1 or more and --min-elo 0 or more")
    if args.job == "perft" and args.depth < 0:
        count.error("the depth must be 0 or more")
    if args.job == "selfplay" and (args.games < 0 or args.max_plies < 0):
        play.error("--games and --max-plies must be 0 or more")
    return args


def require_ray() -> None:
    if not HAVE_RAY:
        perft.fail("this example needs Ray: pip install ray")


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    if args.job == "perft":
        board = check_perft(args)
        require_ray()
        connect(args.address)
        try:
            return run_perft(args, board)
        finally:
            ray.shutdown()
    if args.job == "collect":
        try:
            collect.prepare_folder(args.out)
        except OSError as error:
            perft.fail(f"cannot write {args.out}: {error.strerror}")
        require_ray()
        connect(args.address)
        try:
            return collect_shards(args)
        finally:
            ray.shutdown()
    if args.job == "alphazero":
        options = check_alphazero(args.options)
        require_ray()
        connect(args.address)
        try:
            return run_alphazero(options)
        finally:
            ray.shutdown()
    if args.job == "pgn":
        check_pgn(args)
        require_ray()
        connect(args.address)
        try:
            return run_pgn(args)
        finally:
            ray.shutdown()
    output = check_selfplay(args)
    try:
        require_ray()
        connect(args.address)
        try:
            return run_selfplay(args, output)
        finally:
            ray.shutdown()
    except BaseException:
        output.discard()
        raise


if __name__ == "__main__":
    sys.exit(main())
