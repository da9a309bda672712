"""zelto_rl.Search: mates found and material taken, visits counted, seeded runs, the leaves'
observations, a reference PUCT in Python, self-play against VectorEnv, and refused input."""

import math
import os
import sys
import threading
from pathlib import Path

import chess
import numpy as np
import pytest
from zelto_rl import Game, Search, VectorEnv

MATES = Path(__file__).parent.joinpath("data", "mate_in_one.fen").read_text().split("\n")
MATES = [fen for fen in MATES if fen]
ACTIONS = 4672
PIECE_VALUES = np.array([1, 3, 3, 5, 9, 0], dtype=np.float32)


def uniform(observations, masks):
    n = masks.shape[0]
    return np.zeros((n, ACTIONS), np.float32), np.zeros(n, np.float32)


def material(observations, masks):
    """The side to move's material lead from its planes (own pieces first), squashed."""
    counts = observations.reshape(len(masks), 12, 64).sum(axis=2).astype(np.float32)
    lead = counts[:, :6] @ PIECE_VALUES - counts[:, 6:] @ PIECE_VALUES
    return np.zeros((len(masks), ACTIONS), np.float32), np.tanh(lead / 10).astype(np.float32)


def hashed(observations, masks):
    """A deterministic network of the observation: values spread over [-1, 1], and logits 0
    or -1000 (priors that float32 arithmetic gives exactly, equal ones tying)."""
    if isinstance(observations, dict):
        words = observations["bitboards"].reshape(len(masks), -1).view(np.uint8)
        flags = observations["flags"].reshape(len(masks), 1).view(np.uint8)
        flat = np.concatenate([words, flags], axis=1).astype(np.int64)
    else:
        flat = observations.reshape(len(masks), -1).astype(np.int64)
    h = flat @ ((np.arange(flat.shape[1], dtype=np.int64) * 2654435761) % 1000003)
    values = (((h % 2001) - 1000) / 1000).astype(np.float32)
    actions = np.arange(ACTIONS)
    drop = (actions[None, :] * 7 + h[:, None]) % 5 == 0
    return np.where(drop, -1000.0, 0.0).astype(np.float32), values


def chosen_move(fen, action):
    return chess.Move.from_uci(Game(fen).move_of(int(action)))


# Gumbel considers every action here: with 16 of them drawn, the mate may not be among them.
@pytest.mark.parametrize("root, considered", [("puct", 16), ("gumbel", 256)])
def test_mate_in_one_is_the_most_visited(root, considered):
    s = Search(
        len(MATES), simulations=200, root=root, dirichlet_fraction=0.0, max_considered=considered
    )
    s.reset(fens=MATES)
    handed_out = 0

    def counting(observations, masks):
        nonlocal handed_out
        handed_out += len(masks)
        return uniform(observations, masks)

    s.run(counting)
    # Gumbel's choice keeps the noise of its draws (a mate drawn low may be halved away with
    # 200 simulations and flat priors); its target, the improved policy, has no noise.
    actions = s.choose(0) if root == "puct" else s.policy().argmax(axis=1)
    mated = 0
    for i, fen in enumerate(MATES):
        board = chess.Board(fen)
        board.push(chosen_move(fen, actions[i]))
        assert board.is_checkmate(), fen
        mated += s.root_visits(i)[actions[i]]
    # Mates are valued by the rules: their visits never reach the network.
    assert handed_out <= len(MATES) * 201 - mated


HANGING = [
    # Nxd4 takes the queen; so do ...exd4 with black to move, Bxg5 and ...hxg5.
    ("rnb1kbnr/pppp1ppp/8/4p3/3qP3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 4", "f3d4"),
    ("rnbqkbnr/pppp1ppp/8/4p3/3QP3/8/PPP2PPP/RNB1KBNR b KQkq - 0 3", "e5d4"),
    ("rn2kbnr/ppp1pppp/3p4/6q1/8/3P4/PPP1PPPP/RNBQKBNR w KQkq - 0 4", "c1g5"),
    ("rnbqkbnr/ppppppp1/7p/6Q1/8/4P3/PPPP1PPP/RNB1KBNR b KQkq - 1 2", "h6g5"),
]


@pytest.mark.parametrize("root, considered", [("puct", 16), ("gumbel", 256)])
def test_a_hanging_queen_is_taken(root, considered):
    s = Search(
        len(HANGING), simulations=200, root=root, dirichlet_fraction=0.0, max_considered=considered
    )
    s.reset(fens=[fen for fen, _ in HANGING])
    s.run(material)
    actions = s.choose(0) if root == "puct" else s.policy().argmax(axis=1)
    for (fen, capture), action in zip(HANGING, actions):
        assert Game(fen).move_of(int(action)) == capture, fen
    # The side to move stands better, as the roots say.
    assert (s.root_values() > 0).all()


@pytest.mark.parametrize(
    "root, leaves, observation",
    [
        ("puct", 1, "planes"),
        ("puct", 8, "pettingzoo"),
        ("gumbel", 1, "bitboards"),
        ("gumbel", 4, "planes"),
    ],
)
def test_visits_add_up_to_the_simulations_on_legal_actions(root, leaves, observation):
    s = Search(3, simulations=96, root=root, leaves_per_game=leaves, observation=observation)
    _, mask = s.reset(seed=5)
    for move in range(3):
        s.run(hashed)
        policy = s.policy()
        for i in range(3):
            visits = s.root_visits(i)
            assert visits.sum() >= 96  # more with a subtree kept from the last move
            if move == 0 or root == "gumbel":
                assert visits.sum() == 96
            assert not visits[mask[i] == 0].any()
            assert policy[i][mask[i] == 0].sum() == 0
            assert policy[i].sum() == pytest.approx(1, abs=1e-5)
        mask = s.step(s.choose(1.0))[1].copy()


def self_play(seed, root, moves=6):
    s = Search(4, simulations=48, root=root, leaves_per_game=2, seed=seed, max_plies=4)
    record = []
    for _ in range(moves):
        s.run(hashed)
        record.append(s.policy())
        actions = s.choose(1.0)
        record.append(actions)
        record.append(s.step(actions)[0].copy())
    return record


@pytest.mark.parametrize("root", ["puct", "gumbel"])
def test_seeded_runs_repeat(root):
    first, again, other = self_play(7, root), self_play(7, root), self_play(8, root)
    assert all(np.array_equal(a, b) for a, b in zip(first, again))
    assert not all(np.array_equal(a, b) for a, b in zip(first, other))


class Reference:
    """PUCT in Python over python-chess boards, as the search documents it: children in
    increasing order of action, the first best score taken, Q of an unvisited child 0, float32
    priors and value sums, the root's own evaluation not counted as a simulation."""

    C_INIT, C_BASE = 1.25, 19652.0

    class Node:
        def __init__(self, prior=np.float32(0)):
            self.prior = prior
            self.visits = 0
            self.value_sum = np.float32(0)
            self.children = None  # [(action, move, node)] by action
            self.terminal = None

    def __init__(self, evaluate):
        self.evaluate = evaluate
        self.leaves = []  # (observation planes, path of actions)

    def terminal(self, board):
        if board.is_checkmate():
            return np.float32(-1)
        if board.is_game_over(claim_draw=True):
            return np.float32(0)
        return None

    def expand(self, node, board):
        game = Game(board.fen())
        observation = game.planes(side_to_move=True)[None]
        moves = sorted((game.action_of(m.uci()), m) for m in board.legal_moves)
        mask = np.zeros((1, ACTIONS), np.int8)
        mask[0, [a for a, _ in moves]] = 1
        logits, values = self.evaluate(observation, mask)
        row = logits[0, [a for a, _ in moves]]
        exps = np.exp(row - row.max()).astype(np.float32)
        total = np.float32(0)
        for e in exps:
            total = np.float32(total + e)
        node.children = [(a, m, self.Node(np.float32(e / total))) for (a, m), e in zip(moves, exps)]
        return observation, np.float32(values[0])

    def select(self, node):
        n = node.visits
        scale = (self.C_INIT + math.log((1 + n + self.C_BASE) / self.C_BASE)) * math.sqrt(n)
        best, best_score = None, -math.inf
        for child in node.children:
            c = child[2]
            q = float(c.value_sum) / c.visits if c.visits else 0.0
            score = q + scale * float(c.prior) / (1.0 + c.visits)
            if score > best_score:
                best, best_score = child, score
        return best

    def simulate(self, root, board):
        path, actions, node, pushed = [root], [], root, 0
        while node.children is not None and node.terminal is None:
            action, move, node = self.select(node)
            board.push(move)
            pushed += 1
            path.append(node)
            actions.append(action)
        if node.terminal is None and node.children is None:
            node.terminal = self.terminal(board)
        if node.terminal is not None:
            value = node.terminal
        else:
            observation, value = self.expand(node, board)
            self.leaves.append((observation[0], actions))
        v = np.float32(-value)
        for n in reversed(path):
            n.visits += 1
            n.value_sum = np.float32(n.value_sum + v)
            v = np.float32(-v)
        for _ in range(pushed):
            board.pop()

    def search(self, board, simulations):
        root = self.Node()
        self.simulate(root, board)
        for _ in range(simulations):
            self.simulate(root, board)
        visits = np.zeros(ACTIONS, np.int64)
        for action, _, child in root.children:
            visits[action] = child.visits
        return visits


REFERENCE_FENS = [
    chess.STARTING_FEN,
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "6k1/5ppp/8/8/8/8/5PPP/4R1K1 w - - 0 1",
    "n1n4k/1P6/8/8/8/8/6p1/K4N1N b - - 0 1",
]


@pytest.mark.parametrize("evaluate", [uniform, hashed, material])
def test_the_reference_puct_visits_the_same_leaves(evaluate):
    for fen in REFERENCE_FENS:
        s = Search(1, simulations=60, dirichlet_fraction=0.0)
        s.reset(fens=[fen])
        leaves = []

        def recording(observations, masks):
            leaves.append(observations[0].copy())
            return evaluate(observations, masks)

        s.run(recording)
        reference = Reference(evaluate)
        visits = reference.search(chess.Board(fen), 60)
        np.testing.assert_array_equal(s.root_visits(0), visits, err_msg=fen)
        assert len(leaves) == len(reference.leaves), fen
        for mine, (theirs, _) in zip(leaves, reference.leaves):
            np.testing.assert_array_equal(mine, theirs)


@pytest.mark.parametrize("observation", ["pettingzoo", "bitboards", "planes"])
def test_leaf_observations_are_those_of_the_environment(observation):
    """Each leaf's observation is VectorEnv's after the moves to the root and from it."""
    s = Search(1, simulations=40, observation=observation, dirichlet_fraction=0.0, reuse_tree=False)
    played = []
    for _ in range(3):
        reference = Reference(hashed)
        board = chess.Board()
        for action in played:
            board.push(chosen_move(board.fen(), action))
        reference.search(board, 40)
        gathered = []

        def keep(observations, masks):
            if isinstance(observations, dict):
                gathered.append({k: v[0].copy() for k, v in observations.items()})
            else:
                gathered.append(observations[0].copy())
            # The search's network answers from the planes, as the reference's does.
            return hashed(reference_planes[len(gathered) - 1][None], masks)

        reference_planes = [planes for planes, _ in reference.leaves]
        s.run(keep)
        assert len(gathered) == len(reference.leaves)
        for leaf, (_, path) in zip(gathered, reference.leaves):
            env = VectorEnv(1, observation=observation, seed=0)
            obs = env.reset()[0]
            for action in played + path:
                obs = env.step(np.array([action]))[0]
            if observation == "bitboards":
                np.testing.assert_array_equal(leaf["bitboards"], obs["bitboards"][0])
                assert leaf["flags"] == obs["flags"][0]
            else:
                np.testing.assert_array_equal(leaf, obs[0])
        action = int(s.choose(0)[0])
        played.append(action)
        s.step(np.array([action]))


def test_self_play_steps_as_the_environment_does():
    s = Search(3, simulations=16, max_plies=5, seed=2)
    env = VectorEnv(3, observation="planes", max_plies=5, seed=0)
    for a, b in zip(s.reset(), env.reset()):
        np.testing.assert_array_equal(a, b)
    for _ in range(12):
        s.run(uniform)
        actions = s.choose(1.0)
        for a, b in zip(s.step(actions), env.step(actions)):
            np.testing.assert_array_equal(a, b)
        assert [s.fen(i) for i in range(3)] == [env.fen(i) for i in range(3)]


def test_a_mate_played_ends_the_game_and_the_next_step_restarts_it():
    s = Search(1, simulations=50, dirichlet_fraction=0.0)
    s.reset(fens=["6k1/5ppp/8/8/8/8/5PPP/4R1K1 w - - 0 1"])
    s.run(uniform)
    _, mask, reward, terminated, truncated = s.step(s.choose(0))
    assert (reward[0], terminated[0], truncated[0]) == (1.0, True, False)
    assert not mask.any()
    assert s.gather() is None  # nothing to search in an ended game
    assert s.policy().sum() == 0
    s.step(np.array([0]))
    assert s.fen(0) == chess.STARTING_FEN


def test_the_chosen_subtree_is_kept():
    s = Search(1, simulations=100, dirichlet_fraction=0.0)
    s.run(hashed)
    action = int(s.choose(0)[0])
    child_visits = s.root_visits(0)[action]
    s.step(np.array([action]))
    # The child's visits: its own evaluation and those below it.
    assert s.root_visits(0).sum() == child_visits - 1
    fresh = Search(1, simulations=100, dirichlet_fraction=0.0, reuse_tree=False)
    fresh.run(hashed)
    fresh.step(np.array([action]))
    assert fresh.root_visits(0).sum() == 0


def test_choose_breaks_ties_towards_the_lowest_action():
    s = Search(1, simulations=20, dirichlet_fraction=0.0)
    s.run(uniform)
    visits = s.root_visits(0)
    assert s.choose(0)[0] == np.flatnonzero(visits == visits.max())[0]


def bad_calls():
    n = ACTIONS
    nan_at_legal = np.zeros((1, n), np.float32)
    nan_at_legal[0, 2421] = np.nan  # e7e5, a legal action of black's, at the root after Nf3
    nan_at_illegal = np.zeros((1, n), np.float32)
    nan_at_illegal[0, 0] = np.nan
    return {
        "float64 logits": (
            lambda s: s.apply(np.zeros((1, n)), np.zeros(1, np.float32)),
            TypeError,
            "argument 'logits' must have dtype float32, not float64",
        ),
        "logits rows": (
            lambda s: s.apply(np.zeros((2, n), np.float32), np.zeros(1, np.float32)),
            ValueError,
            r"argument 'logits' must have shape \(1, 4672\), not \(2, 4672\)",
        ),
        "values length": (
            lambda s: s.apply(np.zeros((1, n), np.float32), np.zeros(3, np.float32)),
            ValueError,
            r"argument 'values' must have shape \(1,\), not \(3,\)",
        ),
        "values dtype": (
            lambda s: s.apply(np.zeros((1, n), np.float32), np.zeros(1, np.int32)),
            TypeError,
            "argument 'values' must have dtype float32, not int32",
        ),
        "value out of range": (
            lambda s: s.apply(np.zeros((1, n), np.float32), np.full(1, 1.5, np.float32)),
            ValueError,
            "argument 'values': leaf 0: a value is from -1 to 1, not 1.5",
        ),
        "value nan": (
            lambda s: s.apply(np.zeros((1, n), np.float32), np.full(1, np.nan, np.float32)),
            ValueError,
            "leaf 0: a value is from -1 to 1, not nan",
        ),
        "nan logit": (
            lambda s: s.apply(nan_at_legal, np.zeros(1, np.float32)),
            ValueError,
            "leaf 0: the logit of legal action 2421 is nan",
        ),
        "second gather": (
            lambda s: s.gather(),
            ValueError,
            r"Search.gather\(\): the leaves of the last gather\(\) await apply\(\)",
        ),
        "step while pending": (
            lambda s: s.step(np.array([3563])),
            ValueError,
            r"Search.step\(\): the leaves of the last gather\(\) await apply\(\)",
        ),
    }


@pytest.mark.parametrize("name", bad_calls())
def test_bad_input_changes_no_tree(name):
    call, kind, message = bad_calls()[name]
    s, twin = Search(1, simulations=30, seed=4), Search(1, simulations=30, seed=4)
    for search in (s, twin):
        search.run(hashed)
        search.step(np.array([3563]))
        search.gather()
    assert Game().move_of(3563) == "g1f3"
    with pytest.raises(kind, match=message):
        call(s)
    for search in (s, twin):
        search.apply(*uniform(None, np.zeros((1, ACTIONS), np.int8)))
        search.run(hashed)
    np.testing.assert_array_equal(s.root_visits(0), twin.root_visits(0))
    np.testing.assert_array_equal(s.policy(), twin.policy())


@pytest.mark.parametrize(
    "actions, message",
    [
        ([3563, 4672], "game 1: action 4672 is out of range"),
        ([3563, -1], "game 1: action -1 is out of range"),
        ([0, 3563], "game 0: action 0 names no legal move in rnbqkbnr/"),
        (
            np.array([3563, 0], np.uint64) - np.array([0, 1], np.uint64),
            "action 18446744073709551615 is",
        ),
    ],
)
def test_bad_actions_change_nothing(actions, message):
    s = Search(2, simulations=10)
    s.run(uniform)
    before = s.policy()
    with pytest.raises(ValueError, match=message):
        s.step(actions)
    assert [s.fen(i) for i in range(2)] == [chess.STARTING_FEN] * 2
    np.testing.assert_array_equal(s.policy(), before)


def test_apply_without_gather_and_other_refusals():
    s = Search(1, simulations=4)
    with pytest.raises(ValueError, match=r"no leaves await values: call gather\(\) first"):
        s.apply(np.zeros((1, ACTIONS), np.float32), np.zeros(1, np.float32))
    with pytest.raises(ValueError, match="argument 'fens' must hold 1 FENs"):
        s.reset(fens=[])
    with pytest.raises(ValueError):
        s.reset(fens=["not a fen"])
    with pytest.raises(TypeError, match="evaluate must return a tuple"):
        s.run(lambda o, m: None)
    # The leaves the failed evaluation left are handed out again by the next run.
    s.run(uniform)
    assert s.root_visits(0).sum() == 4
    with pytest.raises(ValueError, match="argument 'root' must be 'puct' or 'gumbel'"):
        Search(1, root="mcts")
    with pytest.raises(
        ValueError, match="argument 'dirichlet_fraction' must be from 0 to 1, not 1.5"
    ):
        Search(1, dirichlet_fraction=1.5)


def test_another_threads_call_is_refused_while_a_run_holds_the_search():
    s = Search(2, simulations=8)
    errors = []

    def evaluate(observations, masks):
        def call():
            try:
                s.root_values()
            except RuntimeError as error:
                errors.append(str(error))

        thread = threading.Thread(target=call)
        thread.start()
        thread.join()
        return uniform(observations, masks)

    s.run(evaluate)
    assert errors and set(errors) == {"Already borrowed"}
    assert s.root_visits(0).sum() == 8


def test_apply_keeps_no_reference_to_its_arrays():
    s = Search(2, simulations=4)
    _, masks, n = s.gather()
    logits, values = np.zeros((n, ACTIONS), np.float32), np.zeros(n, np.float32)
    before = sys.getrefcount(logits), sys.getrefcount(values)
    s.apply(logits, values)
    assert (sys.getrefcount(logits), sys.getrefcount(values)) == before


THREADED_GAMES = 24


def recorded_run(num_threads, root, leaves, observation):
    """Six moves of self-play from start positions and mates in one (games that end and
    restart, so that the leaf rows of the later games move up): every gather's leaves, the
    policies, the actions at both temperatures and the steps' rows."""
    s = Search(
        THREADED_GAMES,
        simulations=40,
        root=root,
        leaves_per_game=leaves,
        observation=observation,
        max_plies=5,
        num_threads=num_threads,
    )
    s.reset(
        seed=11,
        fens=[MATES[i // 3] if i % 3 == 1 else chess.STARTING_FEN for i in range(THREADED_GAMES)],
    )
    record = []
    for _ in range(6):
        while (batch := s.gather()) is not None:
            observations, masks, _ = batch
            if isinstance(observations, dict):
                record.extend(a.copy() for a in observations.values())
            else:
                record.append(observations.copy())
            record.append(masks.copy())
            s.apply(*hashed(observations, masks))
        record += [s.policy(), s.choose(0), s.root_values()]
        actions = s.choose(1.0)
        record.append(actions)
        record.extend(a.copy() for a in s.step(actions)[1:])
    return record


def gathered_leaves(search):
    """Each round's leaves, observations and masks, for one move."""
    rounds = []
    while (batch := search.gather()) is not None:
        observations, masks, _ = batch
        rounds.append((observations.copy(), masks.copy()))
        search.apply(*hashed(observations, masks))
    return rounds


@pytest.mark.parametrize("num_threads", [1, 3])
def test_leaf_rows_come_in_the_order_of_the_games(num_threads):
    """Without noise every game searches as it would alone; a round's rows are each game's
    leaves of that round, game after game, however many each gave (collisions under virtual
    loss, simulations used up)."""
    fens = REFERENCE_FENS + MATES[:4]
    options = dict(simulations=30, leaves_per_game=3, dirichlet_fraction=0.0)
    s = Search(len(fens), num_threads=num_threads, **options)
    s.reset(fens=fens)
    together = gathered_leaves(s)
    alone = []
    for fen in fens:
        one = Search(1, **options)
        one.reset(fens=[fen])
        alone.append(gathered_leaves(one))
    assert len(together) == max(len(rounds) for rounds in alone)
    for r, (observations, masks) in enumerate(together):
        parts = [rounds[r] for rounds in alone if r < len(rounds)]
        np.testing.assert_array_equal(observations, np.concatenate([p[0] for p in parts]))
        np.testing.assert_array_equal(masks, np.concatenate([p[1] for p in parts]))


@pytest.mark.parametrize(
    "root, leaves, observation",
    [
        ("puct", 1, "planes"),
        ("puct", 3, "pettingzoo"),
        ("gumbel", 1, "bitboards"),
        ("gumbel", 4, "planes"),
    ],
)
def test_every_thread_count_searches_alike(root, leaves, observation):
    expected = recorded_run(1, root, leaves, observation)
    for num_threads in (2, 4, 0):
        got = recorded_run(num_threads, root, leaves, observation)
        assert len(got) == len(expected), num_threads
        for a, b in zip(got, expected):
            np.testing.assert_array_equal(a, b, err_msg=f"num_threads={num_threads}")


def test_threads_name_the_first_refused_leaf():
    s = Search(THREADED_GAMES, simulations=8, num_threads=4)
    _, masks, count = s.gather()
    assert count == THREADED_GAMES
    logits, values = uniform(None, masks)
    values[[5, 17]] = np.nan
    logits[9, np.flatnonzero(masks[9])[0]] = np.inf
    with pytest.raises(ValueError, match="leaf 5: a value is from -1 to 1, not nan"):
        s.apply(logits, values)
    values[:] = 0
    with pytest.raises(ValueError, match="leaf 9: the logit of legal action"):
        s.apply(logits, values)
    logits[:] = 0
    s.apply(logits, values)
    s.run(uniform)
    assert all(s.root_visits(i).sum() == 8 for i in range(THREADED_GAMES))


def test_thread_options_are_kept():
    s = Search(4, num_threads=3, thread_affinity_offset=0)
    assert (s.num_threads, s.thread_affinity_offset) == (3, 0)
    plain = Search(4)
    assert (plain.num_threads, plain.thread_affinity_offset) == (1, -1)
    assert Search(4, num_threads=0).num_threads == len(os.sched_getaffinity(0))


@pytest.mark.parametrize(
    "options, error, message",
    [
        (dict(num_threads=-1), ValueError, "'num_threads' must be from 0 to 1024, not -1"),
        (dict(num_threads=1025), ValueError, "'num_threads' must be from 0 to 1024"),
        (dict(num_threads="2"), TypeError, "'num_threads' must be an integer"),
        (
            dict(thread_affinity_offset=-2),
            ValueError,
            "'thread_affinity_offset' must be -1 \\(no pinning\\) or from 0",
        ),
        (
            dict(thread_affinity_offset=4096),
            ValueError,
            "'thread_affinity_offset' must be -1 \\(no pinning\\) or from 0",
        ),
        (dict(thread_affinity_offset=True), TypeError, "'thread_affinity_offset' must be an"),
    ],
)
def test_bad_thread_options(options, error, message):
    with pytest.raises(error, match=r"Search.__new__\(\) argument " + message):
        Search(4, **options)
