"""AlphaZero on one machine: self-play with zelto_rl.Search on worker processes, a small
residual network in PyTorch on the CPU, a learner, and evaluation against a random mover and
a one-ply material-greedy mover.

    python examples/alphazero.py --workers 4 --iterations 20 --out run/

Each iteration, every worker takes the latest weights, plays --games games at once with
`Search` (the network called on the search's batches of leaves) and sends back its rows: the
planes of every position, the search's policy target and the game's result for the side to
move. They are written as a shard (`run/shard-000000.npz`, ...: planes uint8 (N, 96) packed
as zelto_rl.shards does, policy float16 (N, 4672), value int8 (N,)), the learner trains on
the last few iterations' rows, and the network plays --eval-games games against each opponent
(its moves from a search without noise, the opponent's its own). The losses and the scores go
to run/curves.png and run/log.json.
"""

from __future__ import annotations

import argparse
import json
import multiprocessing
import random
import time
from collections.abc import Callable
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path
from typing import Any

import numpy as np
import torch
from torch import nn
from zelto_rl import ACTION_COUNT, Game, Search
from zelto_rl.shards import shard_name, write_shard

PIECE_VALUES = {"p": 1, "n": 3, "b": 3, "r": 5, "q": 9, "k": 0}


class Block(nn.Module):
    def __init__(self, width: int) -> None:
        super().__init__()
        self.a = nn.Conv2d(width, width, 3, padding=1, bias=False)
        self.b = nn.Conv2d(width, width, 3, padding=1, bias=False)
        self.na, self.nb = nn.BatchNorm2d(width), nn.BatchNorm2d(width)

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        y = torch.relu(self.na(self.a(x)))
        return torch.relu(x + self.nb(self.b(y)))


class Net(nn.Module):
    """Planes (12, 8, 8) of the side to move in; 4672 policy logits and a value in [-1, 1] out."""

    def __init__(self, width: int = 32, blocks: int = 4) -> None:
        super().__init__()
        self.stem = nn.Sequential(nn.Conv2d(12, width, 3, padding=1), nn.ReLU())
        self.body = nn.Sequential(*[Block(width) for _ in range(blocks)])
        self.policy = nn.Conv2d(width, 73, 1)
        self.value = nn.Sequential(
            nn.Conv2d(width, 2, 1), nn.Flatten(), nn.Linear(128, 64), nn.ReLU(), nn.Linear(64, 1)
        )

    def forward(self, x: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
        h = self.body(self.stem(x))
        # An action is (8 * file + rank) * 73 + plane; the planes are [rank][file].
        p = self.policy(h).permute(0, 3, 2, 1).reshape(len(x), ACTION_COUNT)
        return p, torch.tanh(self.value(h)).squeeze(1)


Evaluate = Callable[[np.ndarray, np.ndarray], tuple[np.ndarray, np.ndarray]]


def evaluator(net: Net) -> Evaluate:
    def evaluate(observations: np.ndarray, masks: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        with torch.inference_mode():
            logits, values = net(torch.from_numpy(observations).float())
        return logits.numpy(), values.numpy()

    return evaluate


def make_net(args: argparse.Namespace, state: dict[str, Any] | None = None) -> Net:
    net = Net(args.width, args.blocks)
    if state is not None:
        net.load_state_dict(state)
    return net.eval()


# ---- self-play (in the workers)


def new_search(args: argparse.Namespace, seed: int) -> Search:
    """The self-play search of one worker: args.games games."""
    return Search(
        args.games,
        simulations=args.simulations,
        max_plies=args.max_plies,
        seed=seed,
        leaves_per_game=1,
    )


def self_play(job: tuple[argparse.Namespace, dict[str, Any], int]) -> dict[str, np.ndarray]:
    """Plays args.games games to their end; their rows."""
    args, state, seed = job
    torch.set_num_threads(1)
    return play_games(make_net(args, state), new_search(args, seed), args, seed)


def play_games(
    net: Net, search: Search, args: argparse.Namespace, seed: int
) -> dict[str, np.ndarray]:
    """Plays the search's games from a reset with `seed` to their end; their rows. The reset
    gives every game a new tree and reseeds it, so a search used before plays as a new one."""
    observation, _ = search.reset(seed=seed)
    rows: list[list[tuple[np.ndarray, np.ndarray]]] = [[] for _ in range(args.games)]
    planes, policies, values = [], [], []
    finished = [False] * args.games
    evaluate = evaluator(net)
    move = 0
    while not all(finished):
        search.run(evaluate)
        policy = search.policy()
        for i in range(args.games):
            if not finished[i]:
                rows[i].append((observation[i].copy(), policy[i].astype(np.float16)))
        # Moves drawn from the visits at first, for varied games, then the most visited.
        actions = search.choose(1.0 if move < args.temperature_plies else 0.0)
        move += 1
        observation, _, reward, terminated, truncated = search.step(actions)
        for i in range(args.games):
            if finished[i] or not (terminated[i] or truncated[i]):
                continue
            finished[i] = True
            # The reward is the mover's: the last row's side won on a mate.
            result = float(reward[i])
            last = len(rows[i]) - 1
            for k, (p, pi) in enumerate(rows[i]):
                planes.append(p)
                policies.append(pi)
                values.append(result if (last - k) % 2 == 0 else -result)
    packed = np.packbits(np.array(planes, dtype=np.uint8).reshape(len(planes), -1), axis=1)
    return {
        "planes": packed,
        "policy": np.array(policies, dtype=np.float16),
        "value": np.array(values, dtype=np.int8),
    }


# ---- evaluation


def material(game: Game, side: str) -> int:
    fen = game.fen().split()[0]
    own = sum(
        PIECE_VALUES[c.lower()] for c in fen if c.isalpha() and c.isupper() == (side == "white")
    )
    other = sum(
        PIECE_VALUES[c.lower()] for c in fen if c.isalpha() and c.isupper() != (side == "white")
    )
    return own - other


def opponent_move(fen: str, kind: str, rng: random.Random) -> int:
    game = Game(fen)
    actions = [int(a) for a in game.legal_actions()]
    if kind == "random":
        return rng.choice(actions)
    side, best, chosen = game.turn(), None, []
    for action in actions:
        game.push_action(action)
        score = material(game, side)
        game.pop()
        if best is None or score > best:
            best, chosen = score, [action]
        elif score == best:
            chosen.append(action)
    return rng.choice(chosen)


def evaluate_against(net: Net, args: argparse.Namespace, kind: str, seed: int) -> float:
    """The network's score (1 a win, 0.5 a draw), playing white in even games."""
    n = args.eval_games
    search = Search(
        n, simulations=args.simulations, dirichlet_fraction=0.0, max_plies=args.max_plies, seed=seed
    )
    rng = random.Random(seed)
    evaluate = evaluator(net)
    scores: list[float | None] = [None] * n
    while any(s is None for s in scores):
        search.run(evaluate)
        actions = search.choose(0.0)
        for i in range(n):
            ours = (Game(search.fen(i)).turn() == "white") == (i % 2 == 0)
            if not ours and scores[i] is None:
                actions[i] = opponent_move(search.fen(i), kind, rng)
        movers_ours = [(Game(search.fen(i)).turn() == "white") == (i % 2 == 0) for i in range(n)]
        _, _, reward, terminated, truncated = search.step(actions)
        for i in range(n):
            if scores[i] is None and (terminated[i] or truncated[i]):
                won = reward[i] > 0
                scores[i] = 0.5 if not won else (1.0 if movers_ours[i] else 0.0)
    return float(np.mean([score for score in scores if score is not None]))


# ---- the learner


def train(
    net: Net,
    optimizer: torch.optim.Optimizer,
    data: list[dict[str, np.ndarray]],
    args: argparse.Namespace,
) -> tuple[float, float]:
    planes = np.concatenate([d["planes"] for d in data])
    x = torch.from_numpy(np.unpackbits(planes, axis=1).reshape(-1, 12, 8, 8).astype(np.float32))
    # Kept as float16 (the rows of a few iterations take gigabytes as float32), widened per batch.
    target = torch.from_numpy(np.concatenate([d["policy"] for d in data]))
    z = torch.from_numpy(np.concatenate([d["value"] for d in data]).astype(np.float32))
    net.train()
    policy_losses, value_losses = [], []
    for _ in range(args.epochs):
        order = torch.randperm(len(x))
        for start in range(0, len(x), args.batch):
            index = order[start : start + args.batch]
            logits, value = net(x[index])
            pi = target[index].float()
            policy_loss = -(pi * torch.log_softmax(logits, dim=1)).sum(dim=1).mean()
            value_loss = ((value - z[index]) ** 2).mean()
            optimizer.zero_grad()
            (policy_loss + value_loss).backward()
            optimizer.step()
            policy_losses.append(policy_loss.item())
            value_losses.append(value_loss.item())
    net.eval()
    return float(np.mean(policy_losses)), float(np.mean(value_losses))


def plot(log: list[dict[str, Any]], path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    it = [entry["iteration"] for entry in log]
    fig, (losses, scores) = plt.subplots(1, 2, figsize=(10, 4))
    losses.plot(it, [e["policy_loss"] for e in log], label="policy")
    losses.plot(it, [e["value_loss"] for e in log], label="value")
    losses.set_xlabel("iteration")
    losses.set_title("losses")
    losses.legend()
    scores.plot(it, [e["vs_random"] for e in log], label="vs random")
    scores.plot(it, [e["vs_greedy"] for e in log], label="vs material-greedy")
    scores.set_ylim(0, 1)
    scores.set_xlabel("iteration")
    scores.set_title("score")
    scores.legend()
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def parse_args(argv: list[str] | None = None, prog: str | None = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog=prog, description=__doc__.split("\n")[0])
    parser.add_argument(
        "--workers", type=int, default=2, help="self-play processes (Ray actors in cluster.py)"
    )
    parser.add_argument("--iterations", type=int, default=10)
    parser.add_argument("--games", type=int, default=32, help="games per worker and iteration")
    parser.add_argument("--simulations", type=int, default=64)
    parser.add_argument("--max-plies", type=int, default=160)
    parser.add_argument("--temperature-plies", type=int, default=20)
    parser.add_argument("--eval-games", type=int, default=16)
    parser.add_argument("--width", type=int, default=32)
    parser.add_argument("--blocks", type=int, default=4)
    parser.add_argument("--epochs", type=int, default=2)
    parser.add_argument("--batch", type=int, default=256)
    parser.add_argument("--window", type=int, default=4, help="iterations of rows trained on")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--out", type=Path, default=Path("alphazero-run"))
    return parser.parse_args(argv)


SelfPlay = Callable[[dict[str, Any], list[int]], list[dict[str, np.ndarray]]]


def worker_seeds(args: argparse.Namespace, iteration: int) -> list[int]:
    """The seed of each worker's games in an iteration."""
    return [args.seed * 1_000_003 + iteration * args.workers + w for w in range(args.workers)]


def learn(args: argparse.Namespace, play: SelfPlay) -> list[dict[str, Any]]:
    """The training loop: each iteration play(weights, worker_seeds) gives each worker's rows,
    in worker order; they are written as a shard and trained on, and the network is evaluated.
    The log, also written to args.out with the curves after every iteration."""
    torch.manual_seed(args.seed)
    torch.set_num_threads(1)
    args.out.mkdir(parents=True, exist_ok=True)
    net = make_net(args)
    optimizer = torch.optim.Adam(net.parameters(), lr=1e-3, weight_decay=1e-4)
    window: list[dict[str, np.ndarray]] = []
    log: list[dict[str, Any]] = []
    for iteration in range(args.iterations):
        start = time.perf_counter()
        parts = play(net.state_dict(), worker_seeds(args, iteration))
        rows = {k: np.concatenate([p[k] for p in parts]) for k in parts[0]}
        write_shard(args.out / shard_name(iteration), rows)
        played = time.perf_counter() - start
        window = (window + [rows])[-args.window :]
        policy_loss, value_loss = train(net, optimizer, window, args)
        entry = {
            "iteration": iteration,
            "rows": int(len(rows["value"])),
            "self_play_s": round(played, 2),
            "policy_loss": policy_loss,
            "value_loss": value_loss,
            "vs_random": evaluate_against(net, args, "random", iteration),
            "vs_greedy": evaluate_against(net, args, "greedy", iteration),
        }
        log.append(entry)
        print(json.dumps(entry), flush=True)
        (args.out / "log.json").write_text(json.dumps(log, indent=1))
        plot(log, args.out / "curves.png")
    return log


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    context = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(args.workers, mp_context=context) as pool:

        def play(state: dict[str, Any], seeds: list[int]) -> list[dict[str, np.ndarray]]:
            return list(pool.map(self_play, [(args, state, seed) for seed in seeds]))

        learn(args, play)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
