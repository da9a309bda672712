"""zelto_rl.pettingzoo under the libraries that train on PettingZoo environments: SuperSuit's
wrappers and Tianshou's PettingZooEnv, each over ours and over chess_v6 fed the same actions."""

import numpy as np
import pytest

pettingzoo = pytest.importorskip("pettingzoo")
pytest.importorskip("pygame")
pytest.importorskip("chess")
from gymnasium.utils.env_checker import data_equivalence  # noqa: E402
from zelto_rl import pettingzoo as ours  # noqa: E402


def chess_v6():
    return pettingzoo.make("aec", "classic/chess_v6")


def choose(rng, mask, illegal_rate):
    """A random legal action, or at `illegal_rate` one the mask forbids."""
    return int(rng.choice(np.flatnonzero(mask == (0 if rng.random() < illegal_rate else 1))))


@pytest.mark.parametrize("seed", range(3))
def test_supersuit_wrappers(seed):
    """clip_reward_v0 over both: the same clipped rewards, the illegal action's -1 too."""
    supersuit = pytest.importorskip("supersuit")
    rng = np.random.default_rng(seed)
    theirs_env, our_env = (
        supersuit.clip_reward_v0(env, lower_bound=-0.5, upper_bound=0.5)
        for env in (chess_v6(), ours.env())
    )
    theirs_env.reset(seed=seed)
    our_env.reset(seed=seed)
    for agent, other in zip(theirs_env.agent_iter(), our_env.agent_iter()):
        assert agent == other
        last = our_env.last()
        assert data_equivalence(last, theirs_env.last(), exact=True)
        observation, _, termination, truncation, _ = last
        action = (
            None if termination or truncation else choose(rng, observation["action_mask"], 0.02)
        )
        theirs_env.step(action)
        our_env.step(action)
    assert our_env.agents == theirs_env.agents == []


@pytest.mark.parametrize("seed", range(2))
def test_tianshou_pettingzoo_env(seed):
    """Tianshou's PettingZooEnv (its observation, mask and both agents' rewards at every step)
    over both, to the end of a game."""
    pytest.importorskip("torch")
    tianshou_env = pytest.importorskip("tianshou.env")
    rng = np.random.default_rng(seed)
    theirs_env = tianshou_env.PettingZooEnv(chess_v6())
    our_env = tianshou_env.PettingZooEnv(ours.env())
    assert our_env.agents == theirs_env.agents
    assert our_env.action_space == theirs_env.action_space
    assert our_env.observation_space == theirs_env.observation_space
    theirs, _ = theirs_env.reset(seed=seed)
    mine, _ = our_env.reset(seed=seed)
    for _ in range(1000):
        assert data_equivalence(mine, theirs, exact=True)
        action = choose(rng, np.asarray(mine["mask"]), 0.01)
        theirs, theirs_rewards, theirs_done, _, _ = theirs_env.step(action)
        mine, rewards, done, _, _ = our_env.step(action)
        assert data_equivalence(rewards, theirs_rewards, exact=True)
        assert done == theirs_done
        if done:
            break
    assert done
