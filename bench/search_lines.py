"""The search line: zelto_rl.Search against the tree searches RL code takes from its peers,
in one interleaved run pinned to one core.

    PYTHONPATH=BUILD python bench/search_lines.py [--repeat 5] [--core K] [--torch]

- ours: `Search(256, simulations=800, observation="planes")` from the start position, one
  move's search (`run`) with a uniform network, NumPy zeros handed back once per batch (the
  zeros are made once and sliced: a fresh `np.zeros` per batch adds the kernel's first touch
  of 4.7 MB of pages, a cost a network that writes its output does not have), then
  `choose(1.0)` and `step`, which keeps the subtree for the next repetition.
- open_spiel's Python `MCTSBot` with a uniform evaluator (prior 1/n, value 0), 800
  simulations from the start position (its C++ bot cannot take a Python evaluator).
- mctx over pgx's chess, jit-compiled on the CPU, batch 64: `gumbel_muzero_policy` and
  `muzero_policy` with a uniform network, 32 simulations a call (800 would take some 25 s a
  call at their rate; the rate per simulation is what is compared).
- with --torch: the search's share of the wall time with a small residual network in PyTorch
  on one thread at batch 256 (the search's calls timed against the whole loop).

A peer that is not installed is skipped with the command that installs it
(bench/requirements.txt pins the versions measured).
"""

from __future__ import annotations

import argparse
import os
import statistics
import time
from collections.abc import Callable

import numpy as np
from zelto_rl import ACTION_COUNT

GAMES, SIMULATIONS = 256, 800


def ours() -> Callable[[], int]:
    from zelto_rl import Search

    search = Search(GAMES, simulations=SIMULATIONS, observation="planes")
    logits = np.zeros((GAMES, ACTION_COUNT), np.float32)
    values = np.zeros(GAMES, np.float32)

    def evaluate(observations, masks):
        n = len(masks)
        return logits[:n], values[:n]

    def once() -> int:
        search.run(evaluate)
        search.step(search.choose(1.0))
        return GAMES * SIMULATIONS

    once()  # the pools grown
    return once


def open_spiel() -> Callable[[], int]:
    import pyspiel
    from open_spiel.python.algorithms import mcts

    game = pyspiel.load_game("chess")

    class Uniform(mcts.Evaluator):
        def evaluate(self, state):
            return np.zeros(2)

        def prior(self, state):
            legal = state.legal_actions()
            return [(a, 1.0 / len(legal)) for a in legal]

    bot = mcts.MCTSBot(
        game,
        uct_c=1.25,
        max_simulations=SIMULATIONS,
        evaluator=Uniform(),
        random_state=np.random.RandomState(0),
        solve=False,
    )

    def once() -> int:
        for _ in range(4):
            bot.mcts_search(game.new_initial_state())
        return 4 * SIMULATIONS

    return once


def mctx_pgx(kind: str, batch: int = 64, simulations: int = 32) -> Callable[[], int]:
    import jax
    import jax.numpy as jnp
    import mctx
    import pgx

    env = pgx.make("chess")
    keys = jax.random.split(jax.random.PRNGKey(0), batch)
    state = jax.jit(jax.vmap(env.init))(keys)

    def uniform(mask):
        return jnp.where(mask, 0.0, -1e9)

    def recurrent_fn(params, rng, action, state):
        player = state.current_player
        state = jax.vmap(env.step)(state, action)
        reward = state.rewards[jnp.arange(batch), player]
        output = mctx.RecurrentFnOutput(
            reward=reward,
            discount=jnp.where(state.terminated, 0.0, -1.0),
            prior_logits=uniform(state.legal_action_mask),
            value=jnp.zeros(batch),
        )
        return output, state

    policy = mctx.gumbel_muzero_policy if kind == "gumbel" else mctx.muzero_policy

    @jax.jit
    def search(rng, state):
        root = mctx.RootFnOutput(
            prior_logits=uniform(state.legal_action_mask), value=jnp.zeros(batch), embedding=state
        )
        extra = {"invalid_actions": ~state.legal_action_mask}
        return policy(None, rng, root, recurrent_fn, num_simulations=simulations, **extra)

    rng = jax.random.PRNGKey(1)
    jax.block_until_ready(search(rng, state).action)  # compiled

    def once() -> int:
        jax.block_until_ready(search(rng, state).action)
        return batch * simulations

    return once


HINTS = {
    "open_spiel": "pip install open_spiel",
    "mctx gumbel": "pip install mctx pgx jax",
    "mctx muzero": "pip install mctx pgx jax",
}


def pin(core: int | None) -> None:
    if core is not None and hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {core})


def interleaved(repeat: int) -> None:
    makers: dict[str, Callable[[], Callable[[], int]]] = {
        "zelto_rl.Search": ours,
        "open_spiel": open_spiel,
        "mctx gumbel": lambda: mctx_pgx("gumbel"),
        "mctx muzero": lambda: mctx_pgx("muzero"),
    }
    sides: dict[str, Callable[[], int]] = {}
    for name, make in makers.items():
        try:
            sides[name] = make()
        except ImportError as error:
            print(f"{name}: skipped ({error}); {HINTS.get(name, '')}")
    rates: dict[str, list[float]] = {name: [] for name in sides}
    for _ in range(repeat):
        for name, once in sides.items():
            start = time.perf_counter()
            done = once()
            rates[name].append(done / (time.perf_counter() - start))
    best = statistics.median(rates["zelto_rl.Search"])
    for name, rate in rates.items():
        median = statistics.median(rate)
        ratio = "" if name == "zelto_rl.Search" else f"  ours {best / median:,.0f}x"
        low, high = min(rate), max(rate)
        print(f"{name:18s} {median:12,.0f} simulations/s  ({low:,.0f} to {high:,.0f}){ratio}")


def torch_share(moves: int) -> None:
    import torch
    from example_modules import load
    from zelto_rl import Search

    torch.set_num_threads(1)
    # The network the AlphaZero example trains: 4 residual blocks of 32 channels.
    Net = load("alphazero").Net

    net = Net().eval()
    search = Search(GAMES, simulations=SIMULATIONS, observation="planes")
    network = 0.0

    def evaluate(observations, masks):
        nonlocal network
        start = time.perf_counter()
        with torch.inference_mode():
            logits, values = net(torch.from_numpy(observations).float())
        out = logits.numpy(), values.numpy()
        network += time.perf_counter() - start
        return out

    start = time.perf_counter()
    for _ in range(moves):
        search.run(evaluate)
        search.step(search.choose(1.0))
    wall = time.perf_counter() - start
    share = (wall - network) / wall
    print(
        f"PyTorch 4x32 residual net, batch {GAMES}, one thread: {moves} moves in {wall:.1f} s, "
        f"network {network:.1f} s, search (everything else) {100 * share:.2f} % of the wall "
        f"time, {GAMES * SIMULATIONS * moves / wall:,.0f} simulations/s"
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--core", type=int, default=None, help="pin to this core")
    parser.add_argument("--torch", action="store_true", help="the share beside a PyTorch net")
    parser.add_argument("--torch-moves", type=int, default=2)
    args = parser.parse_args()
    pin(args.core)
    if args.repeat:
        interleaved(args.repeat)
    if args.torch:
        torch_share(args.torch_moves)


if __name__ == "__main__":
    main()
