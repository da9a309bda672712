"""zelto_rl.pettingzoo against PettingZoo's own chess_v6, field by field at every step of
random games played through both side by side (pictures and python-chess boards included),
PettingZoo's API, seed and render tests on ours, and PettingZoo's registry."""

import copy
import pickle
import warnings

import numpy as np
import pytest

pettingzoo = pytest.importorskip("pettingzoo")
pytest.importorskip("pygame")
pytest.importorskip("chess")
from gymnasium.utils.env_checker import data_equivalence  # noqa: E402

with warnings.catch_warnings():  # its own imports use PettingZoo's deprecated paths
    warnings.simplefilter("ignore", DeprecationWarning)
    from pettingzoo.test import api_test, render_test, seed_test

from zelto_rl import pettingzoo as ours  # noqa: E402


class chess_v6:  # noqa: N801
    """PettingZoo's chess_v6, made through its registry (its module path is deprecated)."""

    @staticmethod
    def env(**kwargs):
        return pettingzoo.make("aec", "classic/chess_v6", **kwargs)


def same(a, b):
    """Equal values of the same types (and for arrays the same dtype and shape)."""
    return data_equivalence(a, b, exact=True)


def check_same_state(theirs_env, our_env):
    assert our_env.agent_selection == theirs_env.agent_selection
    assert our_env.agents == theirs_env.agents
    for field in ("rewards", "_cumulative_rewards", "terminations", "truncations", "infos"):
        assert same(getattr(our_env, field), getattr(theirs_env, field)), field
    # Both agents' observations, the one not to move included.
    for agent in theirs_env.possible_agents:
        assert same(our_env.observe(agent), theirs_env.observe(agent)), agent
    assert our_env.unwrapped.render() == theirs_env.unwrapped.render()


def play_side_by_side(rng, script=(), illegal_rate=0.0):
    """One game through both; `script` gives the first actions, then random legal ones (or,
    at `illegal_rate`, an action the mask forbids). Returns the plies played."""
    theirs_env = chess_v6.env(render_mode="ansi")
    our_env = ours.env(render_mode="ansi")
    theirs_env.reset(seed=1)
    our_env.reset(seed=1)
    plies = 0
    for agent, other in zip(theirs_env.agent_iter(), our_env.agent_iter()):
        assert agent == other
        last = our_env.last()
        assert same(last, theirs_env.last())
        check_same_state(theirs_env, our_env)
        observation, _, termination, truncation, _ = last
        if termination or truncation:
            action = None
        elif plies < len(script):
            action = script[plies]
        else:
            mask = observation["action_mask"]
            pool = np.flatnonzero(mask == (0 if rng.random() < illegal_rate else 1))
            action = int(rng.choice(pool))
        theirs_env.step(action)
        our_env.step(action)
        plies += 1
    check_same_state(theirs_env, our_env)
    # The python-chess board, move stack included, that code written for chess_v6 reads.
    board = our_env.unwrapped.board
    assert board == theirs_env.unwrapped.board
    assert board.move_stack == theirs_env.unwrapped.board.move_stack
    return plies


def actions_of(moves):
    """The actions of coordinate moves played from the start position."""
    from zelto_rl import Game

    game, actions = Game(), []
    for move in moves:
        actions.append(game.action_of(move))
        game.push(move)
    return actions


@pytest.mark.parametrize("seed", range(6))
def test_random_games_match_chess_v6(seed):
    assert play_side_by_side(np.random.default_rng(seed)) > 0


@pytest.mark.parametrize(
    "moves",
    [
        ["f2f3", "e7e5", "g2g4", "d8h4"],  # checkmate: black wins
        ["e2e4", "e7e5", "d1h5", "b8c6", "f1c4", "g8f6", "h5f7"],  # checkmate: white wins
        ["e2e4", "d7d5", "e4e5", "f7f5", "e5f6", "g7g5"],  # a double advance, en passant, another
        ["g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "f6g8"],  # threefold repetition
    ],
    ids=["fools-mate", "scholars-mate", "en-passant", "repetition"],
)
def test_scripted_games_match_chess_v6(moves):
    play_side_by_side(np.random.default_rng(0), actions_of(moves))


def test_illegal_actions_match_chess_v6():
    """TerminateIllegalWrapper ends the game the same way on both."""
    for seed in range(3):
        play_side_by_side(np.random.default_rng(100 + seed), illegal_rate=0.05)


def test_api_test_passes():
    api_test(ours.env(), num_cycles=300)
    api_test(ours.raw_env(), num_cycles=300)


def test_seed_test_passes():
    seed_test(ours.env, num_cycles=300)


def test_raw_env_rejects_an_illegal_action():
    env = ours.raw_env()
    env.reset()
    with pytest.raises(ValueError, match="names no legal move"):
        env.step(0)


def test_the_wrappers_are_pettingzoos():
    """env()'s wrappers are PettingZoo's classes (reading the attributes of every step
    directly): the same order checks, the same names."""
    from pettingzoo.utils import wrappers

    env = ours.env()
    assert isinstance(env, wrappers.OrderEnforcingWrapper)
    assert isinstance(env.env, wrappers.AssertOutOfBoundsWrapper)
    assert isinstance(env.env.env, wrappers.TerminateIllegalWrapper)
    assert str(env) == str(chess_v6.env()) == "chess_v6"
    with pytest.raises(AttributeError, match="agent_selection cannot be accessed before reset"):
        env.agent_selection
    env.reset()
    assert env.agent_selection == "player_0" and isinstance(env, wrappers.OrderEnforcingWrapper)


def pickled(env):
    return pickle.loads(pickle.dumps(env))


@pytest.mark.parametrize("clone", [pickled, copy.deepcopy], ids=["pickle", "deepcopy"])
@pytest.mark.parametrize(
    "at", [None, 0, 9, 1000], ids=["before-reset", "after-reset", "mid-game", "after-the-end"]
)
def test_a_cloned_env_plays_on_the_same_game(clone, at):
    """A clone taken at any point (multiprocessing's spawn pickles live environments) is the
    same game: the same state at every later step for the same actions, history included."""
    rng = np.random.default_rng(7)
    env = ours.env(render_mode="ansi")
    if at is None:
        env = clone(env)
        env.reset(seed=3)
        copy_ = None
    else:
        env.reset(seed=3)
        copy_ = clone(env) if at == 0 else None
    for ply, agent in enumerate(env.agent_iter()):
        if copy_ is None and ply == at:
            copy_ = clone(env)
        if copy_ is not None:
            assert copy_.agent_selection == agent
            check_same_state(env, copy_)
        observation, _, termination, truncation, _ = env.last()
        action = (
            None
            if termination or truncation
            else int(rng.choice(np.flatnonzero(observation["action_mask"])))
        )
        env.step(action)
        if copy_ is not None:
            copy_.step(action)
    if copy_ is None:  # the game ended before `at`: clone the finished one
        copy_ = clone(env)
    check_same_state(env, copy_)
    assert copy_.agents == [] and copy_.unwrapped.fen() == env.unwrapped.fen()


def test_the_registry_makes_ours():
    """pettingzoo.make finds ours under our own namespace, with its arguments; the old import
    path stays."""
    env = pettingzoo.make("aec", "zelto_rl/chess-v0", render_mode="ansi")
    assert isinstance(env, ours.OrderEnforcingWrapper) and type(env.unwrapped) is ours.raw_env
    assert env.unwrapped.render_mode == "ansi"
    assert pettingzoo.spec("aec", "zelto_rl/chess_v0").entry_point == "zelto_rl.pettingzoo:env"
    api_test(pettingzoo.make("aec", "zelto_rl/chess"), num_cycles=50)


@pytest.fixture
def headless(monkeypatch):
    monkeypatch.setenv("SDL_VIDEODRIVER", "dummy")


def test_render_test_passes(headless):
    render_test(ours.env)


def test_pictures_are_chess_v6s(headless):
    """rgb_array draws what chess_v6 draws, pixel for pixel, at every step of a game with
    castling, a capture and a promotion; a pickled clone draws the same."""
    moves = [
        "e2e4",
        "d7d5",
        "e4d5",
        "g8f6",
        "g1f3",
        "c7c6",
        "f1e2",
        "b8d7",
        "e1g1",
        "a7a5",
        "d5c6",
        "a5a4",
        "c6b7",
        "a4a3",
        "b7a8n",
    ]
    theirs_env = chess_v6.env(render_mode="rgb_array", screen_height=200)
    our_env = ours.env(render_mode="rgb_array", screen_height=200)
    theirs_env.reset()
    our_env.reset()
    for action in actions_of(moves):
        picture = our_env.render()
        assert same(picture, theirs_env.render())
        theirs_env.step(action)
        our_env.step(action)
    picture = our_env.render()
    assert picture.shape == (200, 200, 3) and same(picture, theirs_env.render())
    assert same(pickled(our_env).render(), picture)
    our_env.close()
    theirs_env.close()
