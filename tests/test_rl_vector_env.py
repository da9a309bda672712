"""zelto_rl.VectorEnv: each environment against PettingZoo's chess_v6 played with the same
actions, the other observation kinds against their definitions, restarts, seeds, bad input
and a second thread."""

import hashlib
import threading
import warnings

import numpy as np
import pytest
from zelto_rl import Game, VectorEnv
from zelto_rl.bitboards import bitboards_to_planes, bitboards_to_planes_torch


def rollout(env, steps):
    """Yields (actions, step result) for `steps` steps of sampled actions."""
    for _ in range(steps):
        actions = env.sample_actions().copy()
        yield actions, env.step(actions, copy=True)


def test_each_environment_plays_chess_v6():
    """A chess_v6 game per environment, fed the same actions and restarted when the vector
    environment restarts: observation, mask and the mover's reward agree at every step."""
    pytest.importorskip("pygame")
    pytest.importorskip("chess")
    pettingzoo = pytest.importorskip("pettingzoo")

    env = VectorEnv(3, seed=4)
    observation, mask = env.reset(copy=True)
    games = [pettingzoo.make("aec", "classic/chess_v6").unwrapped for _ in range(3)]
    for game in games:
        game.reset()

    def expect(i, game):
        seen = game.observe(game.agent_selection)
        assert np.array_equal(observation[i], seen["observation"])
        assert np.array_equal(mask[i], seen["action_mask"])

    for i, game in enumerate(games):
        expect(i, game)
    ended = [False] * 3
    endings = 0
    for actions, (observation, mask, reward, terminated, truncated) in rollout(env, 700):
        assert not truncated.any()
        for i, game in enumerate(games):
            if ended[i]:
                game.reset()
                assert reward[i] == 0 and not terminated[i]
            else:
                mover = game.agent_selection
                game.step(int(actions[i]))
                assert reward[i] == game.rewards[mover]
                assert terminated[i] == game.terminations[mover]
            ended[i] = bool(terminated[i])
            endings += ended[i]
            expect(i, game)
    assert endings >= 2


def replayed(env_kind, seed=9, steps=250, count=4, **options):
    """The step results of a run, and the games it played replayed as Game objects."""
    env = VectorEnv(count, seed=seed, observation=env_kind, **options)
    env.reset()
    games = [Game() for _ in range(count)]
    for actions, result in rollout(env, steps):
        for i, game in enumerate(games):
            if (
                game.outcome(claim_draw=True)
                or game.can_claim_draw()
                or (options.get("max_plies") and len(game.moves()) >= options["max_plies"])
            ):
                games[i] = game = Game()
            else:
                game.push_action(int(actions[i]))
        yield result, games


def test_planes_are_the_side_to_moves():
    for (observation, mask, *_), games in replayed("planes"):
        for i, game in enumerate(games):
            assert np.array_equal(observation[i], game.planes(side_to_move=True))
            assert np.array_equal(mask[i], game.legal_mask())


def test_bitboards_expand_to_the_stacked_observation():
    """The same seed plays the same games whatever the kind: the compact form, expanded,
    is the stacked observation, in NumPy and (where installed) in PyTorch."""
    stacked = VectorEnv(5, seed=2)
    compact = VectorEnv(5, seed=2, observation="bitboards")
    stacks, words, flags = [], [], []
    for (_, (planes, mask, *_)), (_, (obs, compact_mask, *_)) in zip(
        rollout(stacked, 300), rollout(compact, 300)
    ):
        assert np.array_equal(mask, compact_mask)
        stacks.append(planes)
        words.append(obs["bitboards"])
        flags.append(obs["flags"])
    stacks, words, flags = np.concatenate(stacks), np.concatenate(words), np.concatenate(flags)
    assert np.array_equal(bitboards_to_planes(words, flags), stacks)
    try:
        import torch
    except ImportError:
        return
    expanded = bitboards_to_planes_torch(
        torch.from_numpy(words.view(np.int64)), torch.from_numpy(flags.astype(np.int64))
    )
    assert np.array_equal(expanded.numpy(), stacks)


def test_observation_of_either_side():
    from zelto_rl import planes

    env = VectorEnv(2, seed=3, observation="planes")
    env.reset()
    for _ in rollout(env, 30):
        board = Game(env.fen(1)).board()
        assert np.array_equal(env.observation_of(1, 0), planes(board))
        board.reflect()
        assert np.array_equal(env.observation_of(1, 1), planes(board))


def test_observation_of_matches_the_stepped_rows():
    """observation_of() gives the row a step wrote for the side to move, and the stacked and
    compact kinds agree for either side."""
    stacked = VectorEnv(3, seed=6)
    compact = VectorEnv(3, seed=6, observation="bitboards")
    for (_, (planes, *_)), (_, (obs, *_)) in zip(rollout(stacked, 40), rollout(compact, 40)):
        for i in range(3):
            mover = int(stacked.fen(i).split()[1] == "b")
            assert np.array_equal(stacked.observation_of(i, mover), planes[i])
            for player in (0, 1):
                of = compact.observation_of(i, player)
                assert of["bitboards"].shape == (8, 12) and of["flags"].shape == ()
                if player == mover:
                    assert np.array_equal(of["bitboards"], obs["bitboards"][i])
                    assert of["flags"] == obs["flags"][i]
                expanded = bitboards_to_planes(of["bitboards"][None], of["flags"][None])[0]
                assert np.array_equal(expanded, stacked.observation_of(i, player))


@pytest.mark.parametrize(
    "options, shown",
    [
        ({}, ("pettingzoo", None, "raise")),
        ({"observation": "planes", "max_plies": 9, "illegal": "lose"}, ("planes", 9, "lose")),
        ({"observation": "bitboards", "max_plies": None}, ("bitboards", None, "raise")),
    ],
)
def test_options_are_shown(options, shown):
    env = VectorEnv(5, **options)
    assert (env.observation, env.max_plies, env.illegal) == shown
    assert env.num_envs == 5
    assert repr(env) == f"VectorEnv(5, observation='{shown[0]}')"
    observation, mask = env.reset(seed=2, copy=True)
    assert mask.shape == (5, 4672) and not np.shares_memory(mask, env.reset()[1])
    if shown[0] == "bitboards":
        assert set(observation) == {"bitboards", "flags"}
    sampled = env.sample_actions(copy=True)
    assert sampled is not env.sample_actions() and sampled.dtype == np.int64


def test_illegal_lose_and_max_plies():
    env = VectorEnv(2, seed=0, illegal="lose", max_plies=6)
    env.reset()
    actions = env.sample_actions().copy()
    actions[0] = 0  # names no legal move at the start
    _, _, reward, terminated, truncated = env.step(actions)
    assert list(reward) == [-1.0, 0.0] and list(terminated) == [True, False]
    for ply in range(2, 7):
        _, _, reward, terminated, truncated = env.step(env.sample_actions())
        assert truncated[1] == (ply == 6) and not terminated[1]
        if ply == 2:  # the lost game starts again, whatever its action
            assert env.fen(0) == "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"


def test_buffers_are_reused_unless_copied():
    env = VectorEnv(2, observation="bitboards")
    first = env.step(env.sample_actions())
    second = env.step(env.sample_actions())
    assert all(a is b for a, b in zip(first[1:], second[1:]))
    assert first[0]["bitboards"] is second[0]["bitboards"]
    copied = env.step(env.sample_actions(), copy=True)
    assert not any(np.shares_memory(a, b) for a, b in zip(copied[1:], second[1:]))
    with pytest.raises(ValueError):
        second[1].resize(10)  # the buffers cannot be swapped away under the environment


def run_digest(seed):
    env = VectorEnv(4, seed=seed, observation="bitboards")
    env.reset()
    digest = hashlib.sha256()
    for actions, (obs, mask, reward, *_) in rollout(env, 200):
        digest.update(actions.tobytes())
        digest.update(obs["bitboards"].tobytes())
    return digest.hexdigest()


def test_seeded_runs_are_the_same_everywhere():
    """The digest of a seeded run is fixed: integer arithmetic only, the same on every
    machine. reset(seed=...) starts the same run again."""
    assert run_digest(7) == run_digest(7) != run_digest(8)
    assert run_digest(7)[:16] == "7048c6b4143e2654"
    assert run_digest(2**64 - 1) != run_digest(0)
    env = VectorEnv(3, seed=1)
    a = [env.sample_actions().copy() for _ in range(3)]
    env.reset(seed=1)
    assert all(np.array_equal(x, env.sample_actions()) for x in a)


class ArrayLike:
    """Converts to an array but is no sequence: errors must not need to index it."""

    def __init__(self, values):
        self.values = values

    def __array__(self, dtype=None, copy=None):
        return np.array(self.values, dtype=dtype)


class Unconvertible:
    def __array__(self, dtype=None, copy=None):
        raise RuntimeError("no array")


STRING_DTYPE = getattr(getattr(np, "dtypes", None), "StringDType", None)
N = 3
BAD_ACTIONS = [
    (np.zeros(N, dtype=np.float64), TypeError, "must hold integers, not float64"),
    (np.array([np.nan] * N), TypeError, "must hold integers"),
    (np.zeros(N, dtype=bool), TypeError, "must hold integers, not bool"),
    (["e2e4"] * N, TypeError, "must hold integers"),
    (np.zeros((N, 1), dtype=np.int64), ValueError, r"shape \(3,\)"),
    (np.zeros(N + 1, dtype=np.int64), ValueError, r"shape \(3,\)"),
    (7, ValueError, r"shape \(3,\)"),
    ([2421, 2421, -1], ValueError, "environment 2: action -1 is out of range"),
    ([2421, 4672, 2421], ValueError, "environment 1: action 4672 is out of range"),
    (
        np.array([2421, 2421, 2**64 - 1], dtype=np.uint64),
        ValueError,
        "environment 2: action 18446744073709551615 is out of range",
    ),
    ([2421, 0, 2421], ValueError, "environment 1: action 0 names no legal move in rnbqkbnr"),
    (ArrayLike([2421, 4672, 2421]), ValueError, "environment 1: action 4672 is out of range"),
    (
        ArrayLike(np.array([2421, 2421, 2**63], dtype=np.uint64)),
        ValueError,
        "environment 2: action 9223372036854775808 is out of range",
    ),
    (ArrayLike([0, 2421, 2421]), ValueError, "environment 0: action 0 names no legal move"),
    (Unconvertible(), RuntimeError, "no array"),
    (np.array([2421, None, 2421]), TypeError, "must hold integers, not object"),
    (np.zeros(N, dtype=np.uint8), ValueError, "environment 0: action 0 names no legal move"),
    # A dtype whose scalar type is Python's own str, its name without a module.
    pytest.param(
        np.array(["e2e4"] * N, dtype=STRING_DTYPE()) if STRING_DTYPE else None,
        TypeError,
        "must hold integers, not str",
        id="StringDType",
        marks=pytest.mark.skipif(not STRING_DTYPE, reason="needs NumPy 2"),
    ),
]


# Every integer dtype, any strides, and objects that convert: each is read as the same actions.
GOOD_ACTIONS = [
    [2421, 2421, 2421],
    np.full(N, 2421, dtype=np.int16),
    np.full(N, 2421, dtype=np.uint16),
    np.full(N, 2421, dtype=np.uint32),
    np.full(N, 2421, dtype=np.uint64),
    np.full(N, 2421, dtype=np.ulonglong),
    np.full(N, 2421, dtype=np.int64).astype(">i8"),
    np.full(2 * N, 2421, dtype=np.int32)[::2],
    ArrayLike([2421] * N),
]


@pytest.mark.parametrize(
    "actions",
    GOOD_ACTIONS,
    ids=lambda a: getattr(getattr(a, "dtype", None), "str", type(a).__name__),
)
def test_actions_of_any_integer_form(actions):
    env = VectorEnv(N, seed=0)
    env.reset()
    env.step(actions)
    assert all(env.fen(i).startswith("rnbqkbnr/pppppppp/8/8/4P3") for i in range(N))


@pytest.mark.parametrize("actions, error, message", BAD_ACTIONS)
def test_bad_actions_step_nothing(actions, error, message):
    env = VectorEnv(N, seed=0)
    observation, mask = env.reset(copy=True)
    with pytest.raises(error, match=message):
        env.step(actions)
    now = env.step([2421] * N)  # e2e4 is still the first move everywhere
    assert all(env.fen(i).startswith("rnbqkbnr/pppppppp/8/8/4P3") for i in range(N))
    assert not np.array_equal(now[0], observation)


class BadIndex:
    def __index__(self):
        return "3"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: VectorEnv(0), ValueError, "'num_envs' must be from 1 to 65536, not 0"),
        (lambda: VectorEnv(2**16 + 1), ValueError, "'num_envs' must be from 1 to 65536"),
        (lambda: VectorEnv(True), TypeError, "'num_envs' must be an integer"),
        (lambda: VectorEnv(2, seed=1.5), TypeError, "'seed' must be an integer, not 'float'"),
        (lambda: VectorEnv(2, seed=-1), ValueError, "'seed' must be from 0"),
        (lambda: VectorEnv(2, seed="7"), TypeError, "'seed' must be an integer, not 'str'"),
        (
            lambda: VectorEnv(2, observation="image"),
            ValueError,
            "'observation' must be 'pettingzoo', 'planes' or 'bitboards', not 'image'",
        ),
        (lambda: VectorEnv(2, illegal="ignore"), ValueError, "'illegal' must be 'raise' or 'lose'"),
        (lambda: VectorEnv(2, max_plies=0), ValueError, "'max_plies' must be from 1"),
        (lambda: VectorEnv(2).reset(seed=[1, "2"]), TypeError, "'seed' must be an integer"),
        (lambda: VectorEnv(2).step([2421, 2421], copy=1), TypeError, "'copy' must be a bool"),
        (lambda: VectorEnv(2).fen(2), ValueError, "'index' must be from 0 to 1"),
        (lambda: VectorEnv(2).observation_of(0, 2), ValueError, "'player' must be from 0 to 1"),
        (lambda: VectorEnv("2"), TypeError, "'num_envs' must be an integer, not 'str'"),
        (lambda: VectorEnv(2**70), ValueError, "'num_envs' must be from 1 to 65536, not 1180591"),
        (lambda: VectorEnv(BadIndex()), TypeError, "__index__ returned non-int"),
        (
            lambda: VectorEnv(2, seed=2**64),
            ValueError,
            "'seed' must be from 0 to 18446744073709551615, not 18446744073709551616",
        ),
        (
            lambda: VectorEnv(2, observation=b"planes"),
            TypeError,
            "'observation': 'bytes' object cannot be converted",
        ),
        (lambda: VectorEnv(2, observation="pl\u00e4nes"), ValueError, "not 'pl\u00e4nes'"),
        (lambda: VectorEnv(2, illegal="\ud800"), UnicodeEncodeError, "surrogates not allowed"),
        (
            lambda: VectorEnv(2, max_plies=2**30 + 1),
            ValueError,
            "'max_plies' must be from 1 to 1073741824",
        ),
        (lambda: VectorEnv(2, max_plies=1.0), TypeError, "'max_plies' must be an integer"),
        (lambda: VectorEnv(2).reset(copy="yes"), TypeError, "'copy' must be a bool, not 'str'"),
        (lambda: VectorEnv(2).sample_actions(copy=None), TypeError, "'copy' must be a bool"),
        (lambda: VectorEnv(2).fen(1.0), TypeError, "'index' must be an integer, not 'float'"),
        (lambda: VectorEnv(2).observation_of(-1, 0), ValueError, "'index' must be from 0 to 1"),
        (lambda: VectorEnv(2).observation_of(0, True), TypeError, "'player' must be an integer"),
        (lambda: VectorEnv(), TypeError, "num_envs"),
        (lambda: VectorEnv(2, plies=3), TypeError, "plies"),
        (lambda: VectorEnv(2).reset(1, True), TypeError, "reset"),
        (lambda: VectorEnv(2).step(), TypeError, "actions"),
        (lambda: VectorEnv(2).sample_actions(True), TypeError, "sample_actions"),
        (lambda: VectorEnv(2).observation_of(0), TypeError, "player"),
        (lambda: VectorEnv(2).fen(), TypeError, "index"),
    ],
    ids=lambda v: v if isinstance(v, str) else "",
)
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_a_second_thread_is_refused_while_a_step_runs():
    """The step runs without the interpreter's lock: another thread runs meanwhile, and its
    calls on the same object are refused rather than racing."""
    env = VectorEnv(2048, seed=0)
    # Sets: the main thread may be refused many thousands of times while the stepper works.
    refused, other_errors = set(), set()
    done = threading.Event()

    def stepper():
        # The main thread's own steps borrow the environment too, and then this thread's call
        # is the one refused; a refused call changes nothing, so it is made again.
        try:
            for _ in range(40):
                while True:
                    try:
                        env.step(env.sample_actions())
                        break
                    except RuntimeError as error:
                        refused.add(str(error))
        finally:
            done.set()

    thread = threading.Thread(target=stepper)
    thread.start()
    while not done.is_set():
        try:
            env.step(np.full(2048, 2421))
        except RuntimeError as error:
            refused.add(str(error))
        except ValueError as error:  # e2e4 is illegal once the games have moved
            other_errors.add(str(error))
    thread.join()
    assert refused == {"Already borrowed"}


def test_gymnasium_vector_env():
    gymnasium = pytest.importorskip("gymnasium")
    from gymnasium.utils.env_checker import data_equivalence
    from gymnasium.utils.passive_env_checker import check_obs
    from gymnasium.vector.utils import batch_space
    from zelto_rl.gymnasium import VectorEnv as GymVectorEnv

    for kind in ("pettingzoo", "planes", "bitboards"):
        envs = GymVectorEnv(4, seed=0, observation=kind, copy=True)
        assert envs.metadata["autoreset_mode"] == gymnasium.vector.AutoresetMode.NEXT_STEP
        assert envs.observation_space == batch_space(envs.single_observation_space, 4)
        assert envs.action_space == batch_space(envs.single_action_space, 4)
        first, infos = envs.reset(seed=5)
        again, _ = envs.reset(seed=5)
        assert data_equivalence(first, again)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            for _ in range(60):
                actions = envs.env.sample_actions()
                assert envs.action_space.contains(actions)
                obs, rewards, terminations, truncations, infos = envs.step(actions)
                assert envs.observation_space.contains(obs)
                check_obs(obs, envs.observation_space, "step")
                assert infos["action_mask"].shape == (4, 4672)
                assert rewards.shape == terminations.shape == truncations.shape == (4,)
        envs.close()


def test_reset_of_some_environments_and_a_seed_for_each():
    start = Game().fen()
    env = VectorEnv(3, seed=0, observation="planes")
    env.reset()
    for _ in range(4):
        env.step(env.sample_actions())
    moved = env.step(env.sample_actions())[0].copy()
    before = [env.fen(i) for i in range(3)]
    observation, _ = env.reset(seed=[3, None, 5], mask=np.array([True, False, False]))
    assert [env.fen(i) for i in range(3)] == [start, before[1], before[2]]
    assert (observation[1:] == moved[1:]).all()
    # Environment 0 draws from seed 3 alone, as any environment seeded with 3 does.
    other = VectorEnv(2, seed=9)
    other.reset(seed=[7, 3])
    assert env.sample_actions()[0] == other.sample_actions()[1]


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"mask": [1, 0, 1]}, "one-dimensional bool array of 3"),
        ({"mask": np.ones(2, dtype=bool)}, "one-dimensional bool array of 3"),
        ({"seed": [1, 2]}, "one for each of the 3 environments, not 2"),
        ({"seed": [1, -2, 3]}, "seed"),
    ],
)
def test_bad_reset_masks_and_seeds_change_nothing(arguments, message):
    env = VectorEnv(3, seed=0)
    env.reset()
    env.step(env.sample_actions())
    fens = [env.fen(i) for i in range(3)]
    with pytest.raises(ValueError, match=message):
        env.reset(**arguments)
    assert [env.fen(i) for i in range(3)] == fens
