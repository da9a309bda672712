"""zelto_rl.gymnasium under Gymnasium's own clients: the data each call returns, reset()'s
seeds and options against SyncVectorEnv's, the registry, and Gymnasium's vector wrappers."""

import subprocess
import sys

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
from gymnasium.utils.env_checker import (  # noqa: E402
    check_returned_data_not_reused,
    data_equivalence,
)
from gymnasium.utils.passive_env_checker import data_shares_objects  # noqa: E402
from zelto_rl import Game  # noqa: E402

START_FEN = Game().fen()
from zelto_rl.gymnasium import VectorEnv  # noqa: E402

KINDS = ["pettingzoo", "planes", "bitboards"]


def copied(data):
    if isinstance(data, dict):
        return {key: copied(value) for key, value in data.items()}
    if isinstance(data, tuple):
        return tuple(copied(item) for item in data)
    return np.array(data, copy=True)


def test_a_dqn_replay_buffer_keeps_what_it_was_given():
    """CleanRL's DQN loop: store (obs, next_obs, ...) as returned, then obs = next_obs. Every
    stored item must still hold what that call returned, as recorded with copies by the side."""
    envs = VectorEnv(4, seed=0, illegal="lose", max_plies=30)
    buffer, recorded = [], []
    obs, infos = envs.reset(seed=1)
    for _ in range(70):
        actions = envs.env.sample_actions(copy=True)  # a policy's fresh actions
        next_obs, rewards, terminations, truncations, next_infos = envs.step(actions)
        buffer.append(
            (
                obs,
                next_obs,
                actions,
                rewards,
                terminations,
                truncations,
                infos["action_mask"],
                next_infos["action_mask"],
            )
        )
        recorded.append(copied(buffer[-1]))
        obs, infos = next_obs, next_infos
    for stored, wanted in zip(buffer, recorded):
        assert all(data_equivalence(a, b, exact=True) for a, b in zip(stored, wanted))
        # The game moved on at every step: the two observations differ in every row.
        assert all((a != b).any() for a, b in zip(stored[0], stored[1]))


@pytest.mark.parametrize("kind", KINDS)
def test_gymnasiums_check_that_data_are_not_reused(kind):
    check_returned_data_not_reused(VectorEnv(1, observation=kind, illegal="lose"))
    envs = VectorEnv(3, seed=0, observation=kind)
    calls = [envs.reset(seed=0)]
    for _ in range(3):
        obs, rewards, terminations, truncations, infos = envs.step(envs.env.sample_actions())
        calls.append((obs, rewards, terminations, truncations, infos))
    calls.append(envs.reset())
    for i, first in enumerate(calls):
        for second in calls[i + 1 :]:
            assert not data_shares_objects(first, second)


def test_buffers_are_shared_on_request():
    envs = VectorEnv(2, seed=0, copy=False)
    obs, infos = envs.reset()
    for _ in range(2):
        again, rewards, terminations, _, next_infos = envs.step(envs.env.sample_actions())
        assert again is obs and next_infos["action_mask"] is infos["action_mask"]
        assert next_infos["_action_mask"] is infos["_action_mask"]
        assert rewards.dtype == np.float64
    _, second_rewards, *_ = envs.step(envs.env.sample_actions())
    assert second_rewards is rewards


@pytest.mark.parametrize("copy", [True, False])
def test_rewards_are_float64(copy):
    """Fool's mate in the first of two environments: the mover's reward of 1.0, as float64."""
    envs = VectorEnv(2, seed=0, copy=copy)
    envs.reset()
    game, second = Game(), Game()
    for move in ["f2f3", "e7e5", "g2g4", "d8h4"]:
        other = second.legal_actions()[0]
        actions = np.array([game.action_of(move), other])
        game.push(move)
        second.push_action(int(other))
        _, rewards, terminations, _, _ = envs.step(actions)
    assert rewards.dtype == np.float64
    assert rewards.tolist() == [1.0, 0.0] and terminations.tolist() == [True, False]
    assert envs.step(envs.env.sample_actions())[1].dtype == np.float64


def sampled_after_reset(envs, seed, steps=4):
    envs.reset(seed=seed)
    return [envs.env.sample_actions(copy=True) for _ in range(steps)]


def test_a_seed_for_each_environment():
    """Gymnasium's seed=s stands for [s, s + 1, ...]: both give the same run; an environment's
    stream depends on its own seed alone; None keeps an environment's stream as it is."""
    envs = VectorEnv(3, seed=0)
    by_int = sampled_after_reset(envs, 7)
    assert data_equivalence(sampled_after_reset(envs, [7, 8, 9]), by_int)
    assert data_equivalence(sampled_after_reset(envs, np.arange(7, 10).tolist()), by_int)
    # Environment i's draws follow its seed, wherever the seed stands.
    shifted = np.array(sampled_after_reset(envs, [9, 7, 8]))
    assert data_equivalence(shifted[:, 1:], np.array(by_int)[:, :2])
    # All None: a reset that keeps each random source where it is.
    envs.reset(seed=7)
    unseeded = VectorEnv(3, seed=7)
    unseeded.reset(seed=7)
    envs.reset(seed=[None, None, None])
    unseeded.reset()
    assert data_equivalence(envs.env.sample_actions(), unseeded.env.sample_actions())
    # A None among seeds keeps that one environment's stream.
    envs.reset(seed=[1, 2, 3])
    unseeded.reset(seed=[1, 2, 3])
    envs.reset(seed=[5, None, 6])
    unseeded.reset()
    assert envs.env.sample_actions()[1] == unseeded.env.sample_actions()[1]


def sync_vector_env(num_envs):
    return gymnasium.vector.SyncVectorEnv(
        [lambda: gymnasium.make("CartPole-v1") for _ in range(num_envs)]
    )


@pytest.mark.parametrize(
    "seed, options",
    [
        ([1, 2], None),
        ([1, 2, 3, 4], None),
        (None, {"reset_mask": [True, True, True]}),
        (None, {"reset_mask": np.ones(2, dtype=bool)}),
        (None, {"reset_mask": np.ones((3, 1), dtype=bool)}),
        (None, {"reset_mask": np.ones(3, dtype=np.int8)}),
        (None, {"reset_mask": np.zeros(3, dtype=bool)}),
    ],
    ids=[
        "seeds-short",
        "seeds-long",
        "mask-list",
        "mask-short",
        "mask-2d",
        "mask-int8",
        "mask-empty",
    ],
)
def test_bad_seeds_and_masks_fail_as_in_sync_vector_env(seed, options):
    with pytest.raises(Exception) as theirs:
        sync_vector_env(3).reset(seed=seed, options=None if options is None else dict(options))
    with pytest.raises(type(theirs.value)) as ours:
        VectorEnv(3).reset(seed=seed, options=options)
    assert str(ours.value) == str(theirs.value)


def test_reset_mask():
    """Only the environments a mask names start again (with their seeds); the others keep
    their games, and their current observation and mask are returned."""
    envs = VectorEnv(3, seed=0, copy=True)
    start, start_infos = envs.reset()
    for _ in range(3):
        moved, *_, infos = envs.step(envs.env.sample_actions())
    fens = [envs.env.fen(i) for i in range(3)]
    keep = np.array([True, False, True])
    obs, after = envs.reset(seed=[4, 5, 6], options={"reset_mask": keep})
    assert [envs.env.fen(i) for i in range(3)] == [START_FEN, fens[1], START_FEN]
    assert data_equivalence(obs[keep], start[keep], exact=True)
    assert data_equivalence(obs[1], moved[1], exact=True)
    assert data_equivalence(after["action_mask"][1], infos["action_mask"][1], exact=True)
    # The masked environments took their seeds, as a full reset with them would.
    drawn = envs.env.sample_actions(copy=True)
    other = VectorEnv(3, seed=1)
    other.reset(seed=[4, 5, 6])
    assert drawn[0] == other.env.sample_actions()[0]


@pytest.mark.parametrize(
    "options, named",
    [
        ({"foo": 1}, "foo"),
        ({"reset_mask": np.ones(2, dtype=bool), "seed": 3}, "seed"),
    ],
)
def test_unknown_options_are_refused(options, named):
    envs = VectorEnv(2)
    with pytest.raises(ValueError, match=f"unknown reset option.*{named}"):
        envs.reset(options=options)
    envs.reset(options={})  # an empty dict asks for nothing


def test_make_vec_finds_the_vector_entry_point():
    envs = gymnasium.make_vec(
        "zelto_rl/Chess-v0",
        num_envs=3,
        vectorization_mode="vector_entry_point",
        observation="planes",
    )
    assert type(envs) is VectorEnv and envs.num_envs == 3
    assert envs.single_observation_space.shape == (12, 8, 8)
    assert envs.spec.id == "zelto_rl/Chess-v0"
    # With the module named in the id, make_vec imports it: no import of ours beforehand.
    script = (
        "import gymnasium\n"
        "envs = gymnasium.make_vec('zelto_rl.gymnasium:zelto_rl/Chess-v0', num_envs=2)\n"
        "print(type(envs).__module__, envs.num_envs)"
    )
    out = subprocess.run(
        [sys.executable, "-W", "error", "-c", script], check=True, capture_output=True, text=True
    ).stdout
    assert out.split() == ["zelto_rl.gymnasium", "2"]


def test_gymnasiums_vector_wrappers():
    """RecordEpisodeStatistics follows the next-step autoreset: each episode's length and
    return are those counted here, the step after an end (which restarts) left out."""
    envs = gymnasium.wrappers.vector.RecordEpisodeStatistics(
        VectorEnv(3, seed=0, max_plies=20, illegal="lose")
    )
    envs.reset(seed=0)
    lengths, returns = np.zeros(3, dtype=int), np.zeros(3)
    restarting = np.zeros(3, dtype=bool)
    rng = np.random.default_rng(0)
    episodes = 0
    for _ in range(80):
        # Now and then an illegal action, which ends a game early with -1.
        actions = envs.unwrapped.env.sample_actions(copy=True)
        actions[rng.random(3) < 0.02] = 0
        _, rewards, terminations, truncations, infos = envs.step(actions)
        lengths = np.where(restarting, 0, lengths + 1)
        returns = np.where(restarting, 0.0, returns + rewards)
        ended = terminations | truncations
        if ended.any():
            assert infos["_episode"].tolist() == ended.tolist()
            assert infos["episode"]["l"][ended].tolist() == lengths[ended].tolist()
            assert infos["episode"]["r"][ended].tolist() == returns[ended].tolist()
            episodes += int(ended.sum())
        else:
            assert "episode" not in infos
        restarting = ended
    assert episodes >= 9 and lengths.max() <= 20
