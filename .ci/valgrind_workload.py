"""A short workload for valgrind: every method of the module on its success path, every call
of the failing-call catalogue (tests/support/failing_calls.py), a few games played with the
generator, a small perft with the examples' perft function, and zelto_rl's calls
(tests/support/rl_calls.py). .ci/valgrind.sh puts tests/support/ on PYTHONPATH."""

import importlib.util
import os

import rl_calls
from failing_calls import START_FEN, run_all
from zelto_chess import Board, MoveGenerator

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"
PROMOTIONS = "n1n4k/1P6/8/8/8/8/6p1/K4N1N b - -"


def load_perft():
    """perft(board, generator, depth) from examples/perft.py, loaded by path."""
    spec = importlib.util.spec_from_file_location(
        "perft_example", os.path.join(ROOT, "examples", "perft.py")
    )
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.perft


def main():
    perft = load_perft()
    generator = MoveGenerator()
    for _ in range(3):
        run_all(generator)
    for fen in [START_FEN, KIWIPETE, PROMOTIONS]:
        board = Board(fen=fen)
        planes = board.bitboard()
        assert planes == Board.bitboard_from_fen(fen)
        copy = board.copy()
        for ply in range(60):
            moves = generator(copy)
            if not moves:
                break
            copy.push(moves[(7 * ply) % len(moves)])
            copy.fen()
            copy.turn()
        snapshot = copy.copy()
        snapshot.reflect()
        generator(board=snapshot)
        while True:
            try:
                copy.pop()
            except BaseException:  # noqa: B036 - the empty history ends with the fault
                break
        assert copy.fen() == board.fen()
    assert perft(Board(), generator, 3) == 8902
    assert perft(Board(KIWIPETE), generator, 2) == 2039
    del generator
    for _ in range(2):
        rl_calls.succeeding_calls()
        rl_calls.failing_calls()
    environments()
    print("valgrind workload done")


def environments():
    """A few steps of zelto_rl's vector environments of every kind, one refused batch, and
    the PettingZoo drop-in, where zelto_rl and its dependencies are there."""
    try:
        import numpy as np
        from zelto_rl import VectorEnv
    except ImportError:
        return
    for kind in ("pettingzoo", "planes", "bitboards"):
        env = VectorEnv(4, seed=1, observation=kind, max_plies=20, illegal="lose")
        env.reset(seed=2)
        for _ in range(30):
            env.step(env.sample_actions(), copy=True)
        env.observation_of(0, 1)
        env.step(np.zeros(4, dtype=np.int64))  # illegal everywhere: lost games
    strict = VectorEnv(2, seed=0)
    try:
        strict.step([0, 4672])
    except ValueError:
        pass
    try:
        from zelto_rl import pettingzoo
    except ImportError:
        return
    aec = pettingzoo.env(render_mode="ansi")
    aec.reset(seed=0)
    for agent in aec.agent_iter(max_iter=40):
        observation, _, termination, truncation, _ = aec.last()
        legal = np.flatnonzero(observation["action_mask"])
        aec.step(None if termination or truncation else int(legal[0]))
    aec.render()


if __name__ == "__main__":
    main()
