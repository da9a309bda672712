"""zelto_rl.VectorEnv on many threads, asynchronous with send() and recv(), and from start
positions: the same outputs for every thread count, each environment's trajectory whatever
order its batches come back in, start positions against python-chess's reading of them, and
bad input refused with nothing stepped."""

import hashlib
import threading

import numpy as np
import pytest
from zelto_rl import VectorEnv

chess = pytest.importorskip("chess")

# Two playable openings and a middlegame, in the forms a positions file holds them.
POSITIONS = [
    "startpos",
    "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq c6 0 2",
    "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4",
    "4k3/8/8/8/8/8/4P3/4K3 w - - 7 40",
]
E2E4 = 2421  # the action of e2e4 from white's side


def digest(*arrays):
    h = hashlib.sha256()
    for a in arrays:
        if isinstance(a, dict):
            h.update(a["bitboards"].tobytes())
            h.update(a["flags"].tobytes())
        else:
            h.update(np.ascontiguousarray(a).tobytes())
    return h.hexdigest()


def run_digest(num_threads, observation, steps=120):
    """One digest of every output of a seeded run: resets (one reseeded), steps with sampled
    actions and some illegal ones (lost games), truncations and restarts from a list."""
    env = VectorEnv(
        37,
        seed=5,
        observation=observation,
        num_threads=num_threads,
        max_plies=30,
        illegal="lose",
        start_positions=POSITIONS,
    )
    h = hashlib.sha256()
    h.update(digest(*env.reset()).encode())
    for step in range(steps):
        actions = env.sample_actions().copy()
        if step % 7 == 3:
            actions[step % 37] = 0  # names no legal move: that game is lost
        h.update(digest(actions, *env.step(actions)).encode())
        if step == steps // 2:
            h.update(digest(*env.reset(seed=9)).encode())
    return h.hexdigest()


@pytest.mark.parametrize("observation", ["pettingzoo", "planes", "bitboards"])
def test_every_thread_count_gives_the_same_run(observation):
    expected = run_digest(1, observation)
    for num_threads in (2, 5, 0):
        assert run_digest(num_threads, observation) == expected, num_threads


def test_pinned_threads_and_their_settings():
    env = VectorEnv(64, seed=1, num_threads=3, thread_affinity_offset=0)
    assert (env.num_threads, env.thread_affinity_offset, env.batch_size) == (3, 0, 64)
    plain = VectorEnv(64, seed=1)
    assert (plain.num_threads, plain.thread_affinity_offset, plain.batch_size) == (1, -1, 64)
    for _ in range(20):
        a, b = env.sample_actions(), plain.sample_actions()
        np.testing.assert_array_equal(a, b)
        np.testing.assert_array_equal(env.step(a)[1], plain.step(b)[1])
    assert VectorEnv(4, num_threads=0).num_threads >= 1


def fens_of(env):
    """The environments' positions as python-chess writes them (an en-passant square only
    where a capture there is legal)."""
    return {chess.Board(env.fen(i)).fen() for i in range(env.num_envs)}


def chosen_action(env_id, turn, mask):
    """A legal action picked from the mask by the environment's own stream of choices (0
    once the game is over: the restart ignores it)."""
    legal = np.flatnonzero(mask)
    if not len(legal):
        return 0
    rng = np.random.default_rng([env_id, turn])
    return int(legal[rng.integers(len(legal))])


def trajectories(env, num_envs, turns, batched):
    """Each environment's outputs, turn by turn, with actions that depend on the environment
    and its turn alone."""
    seen = {i: [] for i in range(num_envs)}
    if not batched:
        observation, mask = env.reset()
        rows = [
            (i, (observation[i], mask[i], np.float32(0), False, False)) for i in range(num_envs)
        ]
        while True:
            for i, row in rows:
                seen[i].append(digest(*row))
            if min(len(v) for v in seen.values()) >= turns:
                return seen
            actions = [chosen_action(i, len(seen[i]), rows[i][1][1]) for i in range(num_envs)]
            observation, mask, reward, terminated, truncated = env.step(actions)
            rows = [
                (i, (observation[i], mask[i], reward[i], terminated[i], truncated[i]))
                for i in range(num_envs)
            ]
    env.async_reset()
    while min(len(v) for v in seen.values()) < turns:
        observation, mask, reward, terminated, truncated, env_ids = env.recv()
        assert env_ids.dtype == np.int32
        actions = []
        for k, i in enumerate(env_ids):
            row = (observation[k], mask[k], reward[k], bool(terminated[k]), bool(truncated[k]))
            seen[int(i)].append(digest(*row))
            actions.append(chosen_action(int(i), len(seen[int(i)]), mask[k]))
        env.send(actions, env_ids)
    return seen


@pytest.mark.parametrize(
    "num_threads, batch_size",
    [(1, 24), (1, 6), (3, 6), (4, 1), (0, 11)],
)
def test_each_trajectory_is_the_same_whatever_order_batches_come_in(num_threads, batch_size):
    num_envs, turns = 24, 40
    options = dict(seed=3, max_plies=25, start_positions=POSITIONS)
    reference = trajectories(VectorEnv(num_envs, **options), num_envs, turns, batched=False)
    env = VectorEnv(num_envs, num_threads=num_threads, batch_size=batch_size, **options)
    got = trajectories(env, num_envs, turns, batched=True)
    for i in range(num_envs):
        assert got[i][:turns] == reference[i][:turns], i


def test_recv_hands_out_the_environments_that_finished():
    env = VectorEnv(8, seed=0, batch_size=4, num_threads=2, observation="bitboards")
    env.async_reset()
    received = []
    for _ in range(2):
        observation, mask, reward, terminated, truncated, env_ids = env.recv()
        assert observation["bitboards"].shape == (4, 8, 12) and mask.shape == (4, 4672)
        assert not reward.any() and not terminated.any() and not truncated.any()
        received.extend(env_ids.tolist())
    assert sorted(received) == list(range(8))
    sent = env_ids.copy()
    env.send(np.full(4, E2E4), sent)
    observation, mask, reward, terminated, truncated, env_ids = env.recv(copy=True)
    assert sorted(env_ids.tolist()) == sorted(sent.tolist())
    board = chess.Board()
    board.push_uci("e2e4")
    for k, i in enumerate(env_ids):
        assert chess.Board(env.fen(int(i))).fen() == board.fen()
        assert mask[k].sum() == 20
    with pytest.raises(ValueError, match="no environment is in flight"):
        env.recv()


@pytest.fixture
def in_flight():
    """Six environments, batch_size 3, with 0 and 1 sent and not received."""
    env = VectorEnv(6, seed=0, batch_size=3, num_threads=2)
    env.async_reset()
    env.recv()
    env.recv()
    env.send([E2E4, E2E4], [0, 1])
    return env


@pytest.mark.parametrize(
    "call, error, message",
    [
        (
            lambda e: e.send([0, 0], [6, 7]),
            ValueError,
            r"env_ids\[0\]: environment 6 is out of range",
        ),
        (lambda e: e.send([0], [-1]), ValueError, "environment -1 is out of range"),
        (
            lambda e: e.send([0], np.array([2**63 + 1], np.uint64)),
            ValueError,
            "environment 9223372036854775809 is out of range",
        ),
        (
            lambda e: e.send([0, 0], [3, 3]),
            ValueError,
            r"env_ids\[1\]: environment 3 is given twice",
        ),
        (lambda e: e.send([0], [0]), ValueError, "environment 0 is in flight already"),
        (lambda e: e.fen(1), ValueError, "environment 1 is in flight"),
        (lambda e: e.observation_of(0, 0), ValueError, "environment 0 is in flight"),
        (lambda e: e.send([0], [1.0]), TypeError, "'env_ids' must hold integers, not float64"),
        (lambda e: e.send([0], [[1]]), ValueError, "'env_ids' must be one-dimensional"),
        (
            lambda e: e.send(np.array([], int), np.array([], int)),
            ValueError,
            "'env_ids' must be one-dimensional with 1 to 6",
        ),
        (lambda e: e.send([0, 0], [2]), ValueError, r"'actions' must have shape \(1,\)"),
        (lambda e: e.send([4672], [2]), ValueError, "environment 2: action 4672 is out of range"),
        (lambda e: e.send([E2E4, 0], [2, 3]), ValueError, "environment 3: action 0 names no legal"),
        (lambda e: e.send([E2E4] * 6), ValueError, r"environment 0 is in flight already"),
        (lambda e: e.step(np.zeros(6, int)), ValueError, "with batch_size 3 < num_envs 6"),
        (lambda e: e.reset(), ValueError, "2 environments are in flight"),
        (lambda e: e.async_reset(), ValueError, "2 environments are in flight"),
        (lambda e: e.recv(), ValueError, "2 environments are in flight, fewer than batch_size"),
    ],
)
def test_bad_sends_step_nothing(in_flight, call, error, message):
    fens = [in_flight.fen(i) for i in range(2, 6)]
    with pytest.raises(error, match=message):
        call(in_flight)
    assert [in_flight.fen(i) for i in range(2, 6)] == fens
    # Still 0 and 1 in flight, and nothing else: with two more, a batch comes back.
    in_flight.send([E2E4, E2E4], [2, 3])
    assert set(in_flight.recv()[5].tolist()) < {0, 1, 2, 3}


def test_recv_with_nothing_in_flight_and_steps_while_in_flight():
    env = VectorEnv(4, seed=0, num_threads=2)
    with pytest.raises(ValueError, match="no environment is in flight"):
        env.recv()
    env.send([E2E4] * 4)  # every environment, batch_size == num_envs
    with pytest.raises(ValueError, match="4 environments are in flight"):
        env.step([E2E4] * 4)
    *_, env_ids = env.recv()
    assert sorted(env_ids.tolist()) == [0, 1, 2, 3]
    env.step(env.sample_actions())  # available again


@pytest.mark.parametrize(
    "options, error, message",
    [
        (dict(num_threads=-1), ValueError, "'num_threads' must be from 0 to 1024, not -1"),
        (dict(num_threads=1025), ValueError, "'num_threads' must be from 0 to 1024"),
        (dict(num_threads="2"), TypeError, "'num_threads' must be an integer"),
        (dict(batch_size=0), ValueError, "'batch_size' must be from 1 to 4, not 0"),
        (dict(batch_size=5), ValueError, "'batch_size' must be from 1 to 4, not 5"),
        (dict(thread_affinity_offset=-2), ValueError, "must be -1 \\(no pinning\\) or from 0"),
        (dict(thread_affinity_offset=4096), ValueError, "must be -1 \\(no pinning\\) or from 0"),
        (dict(thread_affinity_offset=True), TypeError, "must be an integer"),
        (dict(start_positions=[]), ValueError, "'start_positions' holds no position"),
        (dict(start_positions=3), TypeError, "must be a list of FEN or EPD texts"),
        (dict(start_positions=["startpos", 3]), TypeError, "index 1 must be str, not 'int'"),
    ],
)
def test_bad_options(options, error, message):
    with pytest.raises(error, match=message):
        VectorEnv(4, **options)


def test_start_positions_are_drawn_for_every_game():
    epd = ["r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - bm Qxf7#;", "startpos"]
    expected = {chess.Board.from_epd(epd[0])[0].fen(), chess.Board().fen()}
    env = VectorEnv(64, seed=4, max_plies=1, start_positions=epd)
    starts = {env.fen(i) for i in range(64)}
    assert starts == expected  # both drawn, EPD's operation ignored
    # Each game is truncated after a ply and starts again from a position drawn anew.
    env.step(env.sample_actions())
    env.step(np.zeros(64, int))  # the restart step ignores its actions
    again = [env.fen(i) for i in range(64)]
    assert set(again) == expected
    assert again != [VectorEnv(64, seed=4, start_positions=epd).fen(i) for i in range(64)]
    # reset(fens=...) replaces the list for this reset and every later restart.
    env.reset(fens=["8/8/8/4k3/8/8/4P3/4K3 b - - 3 60"])
    assert {env.fen(i) for i in range(64)} == {"8/8/8/4k3/8/8/4P3/4K3 b - - 3 60"}
    env.step(env.sample_actions())
    env.step(np.zeros(64, int))
    assert {env.fen(i) for i in range(64)} == {"8/8/8/4k3/8/8/4P3/4K3 b - - 3 60"}


def test_start_positions_from_a_file(tmp_path):
    lines = [
        "# an opening and an endgame",
        "",
        "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq c6 0 2",
        '4k3/8/8/8/8/8/4P3/4K3 w - - id "pawn ending";',
    ]
    path = tmp_path / "book.epd"
    path.write_text("\n".join(lines) + "\n")
    expected = {chess.Board(lines[2]).fen(), chess.Board.from_epd(lines[3])[0].fen()}
    for given in (path, str(path), bytes(path)):
        env = VectorEnv(32, seed=1, start_positions=given)
        assert fens_of(env) == expected
    env.reset(fens=path)
    assert fens_of(env) == expected
    with pytest.raises(FileNotFoundError):
        VectorEnv(2, start_positions=tmp_path / "missing.epd")
    (tmp_path / "empty.epd").write_text("# nothing\n\n")
    with pytest.raises(ValueError, match="holds no position"):
        VectorEnv(2, start_positions=tmp_path / "empty.epd")


@pytest.mark.parametrize(
    "position, reason",
    [
        ("7k/5QQ1/8/8/8/8/8/K7 b - - 0 1", "checkmate"),
        ("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "stalemate"),
        ("k7/8/8/8/8/8/8/K5B1 w - - 0 1", "neither side has the material"),
        ("4k3/8/8/8/8/8/4P3/4K3 w - - 100 80", "fifty-move rule"),
        ("4k3/8/8/8/8/8/4R3/4K3 w - - 0 1", ""),  # black in check with white to move
        ("4k3/8/8/8/8/8/8/4K3 w - - 0 1 x y", ""),
        ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq", ""),
        ("not a position", ""),
    ],
)
def test_unplayable_start_positions_name_their_line(tmp_path, position, reason):
    with pytest.raises(ValueError, match=f"'start_positions': index 1: .*{reason}"):
        VectorEnv(2, start_positions=["startpos", position])
    path = tmp_path / "positions.fen"
    path.write_text(f"startpos\n\n{position}\nstartpos\n")
    with pytest.raises(ValueError, match=f"'start_positions': line 3: .*{reason}"):
        VectorEnv(2, start_positions=path)
    env = VectorEnv(2, seed=0)
    before = env.fen(0)
    with pytest.raises(ValueError, match=f"'fens': index 0: .*{reason}"):
        env.reset(fens=[position])
    assert env.fen(0) == before


def within(seconds, body):
    """body() on a thread of its own: what it returned, or what it raised re-raised here; a
    call that hangs fails the test instead of stalling the run."""
    outcome = {}

    def run():
        try:
            outcome["value"] = body()
        except BaseException as caught:  # noqa: B036 - handed to the test's thread
            outcome["error"] = caught

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(seconds)
    assert not thread.is_alive(), f"still running after {seconds} s"
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def round_of(env):
    """Every environment stepped once with sampled actions: step(), or send() of all and recv()
    until none is in flight. The rows of the environments' own buffers, which are the same
    whatever order the batches came back in."""
    actions = env.sample_actions().copy()
    if env.batch_size == env.num_envs:
        return env.step(actions, copy=True)
    env.send(actions)
    for _ in range(env.num_envs // env.batch_size):
        env.recv()
    return env.reset(mask=np.zeros(env.num_envs, bool), copy=True)


FAULT_SHAPES = [(1, None), (3, None), (4, None), (2, 4), (4, 2)]


def fault_id(shape):
    threads, batch = shape
    return f"{'async' if batch else 'sync'}-{threads}"


FAULT_MODES = [pytest.param(shape, id=fault_id(shape)) for shape in FAULT_SHAPES]
# The message of the step that fails, and the one of every call refused after it.
FAILED = (
    r"^VectorEnv\.(step|recv)\(\): a worker thread failed: environment [59]: a fault "
    r"provoked for testing; some environments may have stepped and others not: call reset\(\) "
    r"first$"
)
REFUSED = (
    r"^VectorEnv\.{}\(\): a worker thread failed at an earlier call \(environment [59]: a fault "
    r"provoked for testing\), so the environments may be partly stepped: call reset\(\) first$"
)


@pytest.fixture(params=FAULT_MODES)
def faulted(request):
    """A VectorEnv of 12 whose step of environment 5 (and maybe 9: the first slice to fail
    wins) threw on a worker, with the fault reached; and its seed."""
    threads, batch = request.param
    env = VectorEnv(12, seed=21, num_threads=threads, batch_size=batch, max_plies=20)
    round_of(env)
    env._fail_next_step(5)
    env._fail_next_step(9)
    with pytest.raises(RuntimeError, match=FAILED):
        within(30, lambda: round_of(env))
    return env


REFUSING_CALLS = {
    "step": lambda env: env.step(np.zeros(env.num_envs, np.int64)),
    "send": lambda env: env.send(np.zeros(1, np.int64), [0]),
    "recv": lambda env: env.recv(),
    "sample_actions": lambda env: env.sample_actions(),
    "rollout": lambda env: env.rollout(2),
    "fen": lambda env: env.fen(0),
    "observation_of": lambda env: env.observation_of(0, 0),
}


def test_a_fault_refuses_every_call_that_reads_the_environments_until_reset(faulted):
    for name, call in REFUSING_CALLS.items():
        with pytest.raises(RuntimeError, match=REFUSED.format(name)):
            within(30, lambda call=call: call(faulted))
    with pytest.raises(RuntimeError, match=r"call reset\(\) without a mask first$"):
        faulted.reset(mask=np.ones(faulted.num_envs, bool))
    # Refused calls change nothing: still refused.
    with pytest.raises(RuntimeError, match=REFUSED.format("step")):
        faulted.step(np.zeros(faulted.num_envs, np.int64))


@pytest.mark.parametrize(
    ("faulted", "how"),
    [pytest.param(shape, "reset", id=f"{fault_id(shape)}-reset") for shape in FAULT_SHAPES]
    + [
        pytest.param(shape, "async_reset", id=f"{fault_id(shape)}-async_reset")
        for shape in FAULT_SHAPES
        if shape[1]
    ],
    indirect=["faulted"],
)
def test_after_a_fault_reset_steps_as_a_new_environment(faulted, how):
    fresh = VectorEnv(
        12,
        seed=21,
        num_threads=faulted.num_threads,
        batch_size=faulted.batch_size,
        max_plies=20,
    )
    if how == "async_reset":
        # Sends every environment back to a start, dropping the ones still in flight.
        within(30, faulted.async_reset)
        for _ in range(faulted.num_envs // faulted.batch_size):
            within(30, faulted.recv)
        faulted.reset(seed=21)
    else:
        got = within(30, lambda: faulted.reset(seed=21, copy=True))
        expected = fresh.reset(seed=21, copy=True)
        for a, b in zip(got, expected, strict=True):
            np.testing.assert_array_equal(a, b)
    fresh.reset(seed=21)
    assert faulted.fen(5) == fresh.fen(5)
    for _ in range(30):
        for a, b in zip(round_of(faulted), round_of(fresh), strict=True):
            np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("num_threads", [1, 3])
def test_a_fault_inside_rollout_reaches_its_caller(num_threads):
    env = VectorEnv(12, seed=2, num_threads=num_threads)
    env.rollout(3)
    env._fail_next_step(7)
    with pytest.raises(RuntimeError, match=r"^VectorEnv\.rollout\(\): a worker thread failed: "):
        within(30, lambda: env.rollout(3))
    with pytest.raises(RuntimeError, match=REFUSED.replace("[59]", "7").format("rollout")):
        env.rollout(3)
    env.reset()
    assert env.rollout(2)["rewards"].shape == (2, 12)


def test_the_hook_checks_its_index_and_reset_disarms_it():
    env = VectorEnv(4, seed=3, num_threads=2)
    with pytest.raises(ValueError, match="index"):
        env._fail_next_step(4)
    env._fail_next_step(2)
    env.reset()
    env.step(env.sample_actions())  # disarmed: steps
    batched = VectorEnv(4, seed=3, num_threads=2, batch_size=2)
    batched.send(batched.sample_actions())
    with pytest.raises(ValueError, match="in flight"):
        batched._fail_next_step(0)
