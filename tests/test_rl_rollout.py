"""VectorEnv.rollout against the loop it replaces (sample_actions() and step() called once a
step), in every observation kind and mask form; given actions, `out` arrays, bad input that
steps nothing, and the lock released for the whole call."""

import threading

import numpy as np
import pytest
from zelto_rl import VectorEnv

KINDS = ["pettingzoo", "planes", "bitboards"]


def looped(env, steps, actions=None):
    """What a rollout should give, from the step loop: per step the observation and mask
    before it, the action, what it returned, and whether it restarted the game."""
    observation, mask = env.reset(copy=True)
    rows = []
    ended = np.zeros(env.num_envs, dtype=bool)
    for s in range(steps):
        chosen = env.sample_actions(copy=True) if actions is None else actions[s]
        result = env.step(chosen, copy=True)
        rows.append((observation, mask, chosen, result[2], result[3], result[4], ended))
        observation, mask = result[0], result[1]
        ended = result[3] | result[4]
    return rows


def observation_rows(kind, got, observation):
    if kind == "bitboards":
        return np.array_equal(got["bitboards"], observation["bitboards"]) and np.array_equal(
            got["flags"], observation["flags"]
        )
    return np.array_equal(got["observations"], observation)


def assert_matches(result, rows, kind, masks="dense", observations="dense"):
    n = len(rows[0][2])
    for s, (observation, mask, actions, reward, terminated, truncated, restarted) in enumerate(
        rows
    ):
        got = {key: value[s] for key, value in result.items() if not key.startswith("mask_")}
        if observations == "packed":
            flat = observation.reshape(n, -1)
            assert np.array_equal(got["observations"], np.packbits(flat, axis=-1))
        else:
            assert observation_rows(kind, got, observation)
        if masks == "dense":
            assert np.array_equal(got["masks"], mask)
        elif masks == "packed":
            assert np.array_equal(got["masks"], np.packbits(mask.view(np.uint8), axis=-1))
        else:
            offsets = result["mask_offsets"]
            for i in range(n):
                row = s * n + i
                legal = result["mask_indices"][offsets[row] : offsets[row + 1]]
                assert np.array_equal(legal, np.flatnonzero(mask[i]))
        assert np.array_equal(got["actions"], actions)
        assert np.array_equal(got["rewards"], reward)
        assert np.array_equal(got["terminated"], terminated)
        assert np.array_equal(got["truncated"], truncated)
        assert np.array_equal(got["restarted"], restarted)


@pytest.mark.parametrize(
    "kind, masks, observations",
    [
        ("pettingzoo", "dense", "dense"),
        ("pettingzoo", "indices", "packed"),
        ("planes", "packed", "packed"),
        ("planes", "indices", "dense"),
        ("bitboards", "packed", "dense"),
        ("bitboards", "dense", "dense"),
    ],
)
def test_sampled_rollout_is_the_step_loop(kind, masks, observations):
    """The same draws as sample_actions() + step(), restarts and truncations included (short
    games), and a second call goes on where the first stopped."""
    options = dict(seed=21, observation=kind, max_plies=12)
    expected = looped(VectorEnv(5, **options), 40)
    env = VectorEnv(5, **options)
    first = env.rollout(25, masks=masks, observations=observations)
    second = env.rollout(15, masks=masks, observations=observations)
    assert_matches(first, expected[:25], kind, masks, observations)
    assert_matches(second, expected[25:], kind, masks, observations)
    assert first["restarted"].any() and first["truncated"].any()
    assert first["actions"].dtype == np.int16 and first["rewards"].dtype == np.float32


def test_given_actions_and_illegal_lose():
    """Given actions are played as step() plays them; with illegal="lose" an illegal one ends
    the game as a loss, and the restart's action is not looked at."""
    source = VectorEnv(3, seed=5, observation="planes")
    sampled = source.rollout(30)["actions"].astype(np.int64)
    sampled[10, 1] = 0  # no legal move is action 0 from a position of these games
    expected = looped(VectorEnv(3, seed=5, observation="planes", illegal="lose"), 30, sampled)
    env = VectorEnv(3, seed=5, observation="planes", illegal="lose")
    result = env.rollout(30, sampled.astype(np.uint16))
    assert_matches(result, expected, "planes")
    assert result["rewards"][10, 1] == -1 and result["restarted"][11, 1]


def test_out_arrays_are_written_in_place():
    env = VectorEnv(4, seed=2, observation="planes")
    expected = VectorEnv(4, seed=2, observation="planes").rollout(6, masks="packed")
    out = {
        "masks": np.full((6, 4, 584), 7, dtype=np.uint8),
        "terminated": np.ones((6, 4), dtype=np.uint8),
        "observations": np.empty((6, 4, 12, 8, 8), dtype=bool),
    }
    result = env.rollout(6, out=out, masks="packed")
    for key, array in out.items():
        assert result[key] is array
    for key, array in expected.items():
        assert np.array_equal(result[key], array), key


def test_a_refused_rollout_steps_nothing():
    """An action that names no legal move at a later step: the error tells the step, the
    environment and the position, and every environment is as it was before the call."""
    env = VectorEnv(3, seed=8, observation="planes", max_plies=5)
    twin = VectorEnv(3, seed=8, observation="planes", max_plies=5)
    env.rollout(3)
    twin.rollout(3)
    actions = VectorEnv(3, seed=8, observation="planes", max_plies=5).rollout(12)["actions"]
    actions = actions[3:].astype(np.int64)
    probe = VectorEnv(3, seed=8, observation="planes", max_plies=5)
    probe.rollout(3 + 7)
    fen = probe.fen(2)
    actions[7, 2] = 0
    with pytest.raises(ValueError) as raised:
        env.rollout(9, actions)
    assert str(raised.value) == (
        f"VectorEnv.rollout(): step 7, environment 2: action 0 names no legal move in {fen}"
    )
    assert [env.fen(i) for i in range(3)] == [twin.fen(i) for i in range(3)]
    after, expected = env.rollout(10), twin.rollout(10)
    for key in expected:
        assert np.array_equal(after[key], expected[key]), key


def out_of(shape, dtype=np.uint8, **flags):
    array = np.zeros(shape, dtype=dtype)
    if flags.get("fortran"):
        array = np.asfortranarray(array)
    if flags.get("readonly"):
        array.flags.writeable = False
    return array


BAD = [
    ({"steps": 0}, ValueError, "argument 'steps' must be from 1 to 1073741824, not 0"),
    ({"steps": -3}, ValueError, "argument 'steps' must be from 1 to 1073741824, not -3"),
    ({"steps": 2.0}, TypeError, "argument 'steps' must be an integer, not 'float'"),
    ({"actions": np.zeros((4, 2))}, TypeError, "argument 'actions' must hold integers"),
    ({"actions": np.zeros((4, 3), int)}, ValueError, "must have shape (4, 2), one action per"),
    ({"actions": np.zeros(8, int)}, ValueError, "must have shape (4, 2)"),
    (
        {"actions": np.full((4, 2), 4672)},
        ValueError,
        "step 0, environment 0: action 4672 is out of range (an action is 0 to 4671)",
    ),
    (
        {"actions": np.array([[0, 0]] * 3 + [[0, -1]])},
        ValueError,
        "step 3, environment 1: action -1 is out of range",
    ),
    (
        {"actions": np.array([[2**64 - 1, 0]] * 4, dtype=np.uint64)},
        ValueError,
        "action 18446744073709551615 is out of range",
    ),
    ({"masks": "sparse"}, ValueError, "argument 'masks' must be 'dense', 'packed' or 'indices'"),
    ({"out": [np.zeros(3)]}, TypeError, "argument 'out' must be a dict of arrays, not 'list'"),
    ({"out": {"planes": out_of((4, 2))}}, ValueError, "no output named 'planes' here"),
    ({"out": {"mask_indices": out_of(9)}, "masks": "indices"}, ValueError, "no output named"),
    (
        {"out": {"rewards": out_of((4, 2), np.float64)}},
        TypeError,
        "argument 'out'['rewards']: dtype must be float32, not numpy.float64",
    ),
    (
        {"out": {"actions": out_of((4, 3), np.int16)}},
        ValueError,
        "argument 'out'['actions']: shape must be (4, 2), not (4, 3)",
    ),
    (
        {"out": {"masks": out_of((4, 2, 4672), np.int8, fortran=True)}},
        ValueError,
        "argument 'out'['masks']: the array must be C-contiguous",
    ),
    (
        {"out": {"restarted": out_of((4, 2), bool, readonly=True)}},
        ValueError,
        "argument 'out'['restarted']: the array is read-only",
    ),
    ({"out": {"masks": [[0]]}}, TypeError, "argument 'out'['masks']: expected a numpy.ndarray"),
]


@pytest.mark.parametrize("kwargs, error, message", BAD)
def test_bad_input_steps_nothing(kwargs, error, message):
    env = VectorEnv(2, seed=3, observation="planes")
    twin = VectorEnv(2, seed=3, observation="planes")
    env.rollout(2)
    twin.rollout(2)
    kwargs = {"steps": 4, **kwargs}
    with pytest.raises(error) as raised:
        env.rollout(**kwargs)
    assert message in str(raised.value)
    assert str(raised.value).startswith("VectorEnv.rollout()")
    after, expected = env.rollout(3), twin.rollout(3)
    for key in expected:
        assert np.array_equal(after[key], expected[key]), key


def test_packed_observations_need_cells():
    with pytest.raises(ValueError, match="'packed' is for the 'pettingzoo' and 'planes'"):
        VectorEnv(2, observation="bitboards").rollout(3, observations="packed")


def test_the_lock_is_released_for_the_whole_call():
    """Another thread runs Python while a rollout runs, and a call on the same object from it
    is refused."""
    env = VectorEnv(64, seed=1, observation="bitboards")
    running = threading.Event()
    counts = {"ticks": 0}

    def roll():
        running.set()
        env.rollout(3000, masks="indices")

    thread = threading.Thread(target=roll)
    thread.start()
    running.wait()
    refused = None
    while thread.is_alive():
        counts["ticks"] += 1
        if refused is None:
            try:
                env.sample_actions()
            except RuntimeError as error:
                refused = str(error)
    thread.join()
    assert counts["ticks"] > 100
    assert refused == "Already borrowed"
