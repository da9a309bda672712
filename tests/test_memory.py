"""Out of memory: every call, with any one of its allocations failing, raises MemoryError or
ends as it does with memory to spare, and leaves its objects as they were.

The interpreter's allocations fail one at a time through _testcapi.set_nomemory (CPython's
test hooks); the core's C++ allocations (the attack tables, the history stacks) fail under a
limit on the process's address space, in a child process.
"""

import gc
import os
import subprocess
import sys
import textwrap

import pytest
from memory_checks import under_memory_checker
from zelto_chess import Board, MoveGenerator

_testcapi = pytest.importorskip("_testcapi", reason="needs CPython's _testcapi")

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"
PROMOTIONS = "n1n4k/1P6/8/8/8/8/6p1/K4N1N b - -"
GENERATOR = MoveGenerator()


def outcome(call, *args):
    """The result of call(*args), or the exception it raised."""
    error = result = None
    try:
        result = call(*args)
    except BaseException as caught:  # noqa: B036 - InternalFault derives from BaseException
        error = caught
    return result, error


def failing_at(n, call, *args):
    """outcome(call, *args) with the allocation after the first `n` failing, and no other.

    The call is made here, in the frame that catches what it raises: an exception leaving a
    Python frame while memory runs out can be lost by the interpreter itself (CPython 3.11 to
    3.13 clear the error that making the caller's frame object fails with, and the exception
    with it), which would hide what the call raised."""
    error = result = None
    _testcapi.set_nomemory(n, n + 1)
    try:
        result = call(*args)
    except BaseException as caught:  # noqa: B036
        error = caught
    finally:
        _testcapi.remove_mem_hooks()
    return result, error


# Runs in a row that get through without MemoryError: the failing allocation lies past the
# call's last one by then.
PAST_THE_END = 20


def same_outcome(got, wanted):
    (result, error), (wanted_result, wanted_error) = got, wanted
    if wanted_error is not None:
        return type(error) is type(wanted_error) and error.args == wanted_error.args
    if error is not None:
        return False
    if isinstance(wanted_result, Board):
        return type(result) is Board and result.fen() == wanted_result.fen()
    return result == wanted_result


def bool_counts():
    return sys.getrefcount(True), sys.getrefcount(False)


def history(board):
    """The FENs a copy of the board passes through as its moves are taken back."""
    probe, fens = board.copy(), []
    while True:
        _, error = outcome(probe.pop)
        if error is not None:
            return fens
        fens.append(probe.fen())


# Each call as the function and arguments to call on a board, all made ahead of the run.
CALLS = {
    "new": lambda b: (Board, KIWIPETE),
    "new-fault": lambda b: (Board, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq -"),
    "new-value-error": lambda b: (Board, "8/8/8/8/8/8/8/8 x - -"),
    "fen": lambda b: (b.fen,),
    "turn": lambda b: (b.turn,),
    "bitboard": lambda b: (b.bitboard,),
    "bitboard_from_fen": lambda b: (Board.bitboard_from_fen, KIWIPETE),
    "bitboard_from_fen-fault": lambda b: (Board.bitboard_from_fen, "8/8/X"),
    "copy": lambda b: (b.copy,),
    "push-length-error": lambda b: (b.push, "e2e4\u2654"),
    "push-promotion-error": lambda b: (b.push, "e2e\u0435"),
    "generator": lambda b: (GENERATOR, b),
    "generator-fault": lambda b: (GENERATOR, Board("8/8/8/8/8/8/8/R6k w - -")),
}


@pytest.mark.parametrize("name", CALLS)
def test_failing_allocations_raise_memory_error_and_change_nothing(name):
    call = CALLS[name]

    def board():
        made = Board(PROMOTIONS)
        made.push("b7a8q")
        return made

    gc.collect()
    counts = bool_counts()
    wanted = outcome(*call(board()))
    failures = streak = 0
    for n in range(10000):
        subject = board()
        before = (subject.fen(), history(subject))
        got = failing_at(n, *call(subject))
        assert (subject.fen(), history(subject)) == before
        if type(got[1]) is MemoryError:
            failures, streak = failures + 1, 0
            continue
        assert same_outcome(got, wanted), f"allocation {n} failing: {got}"
        streak += 1
        if streak == PAST_THE_END:
            break
    # Some allocation of the call's own failed, and it failed with it.
    assert failures > 0
    # Nothing the failed runs made is still held: True and False (immortal from 3.12 on) are
    # referenced as often as before.
    del wanted, got
    gc.collect()
    if sys.version_info < (3, 12):
        assert bool_counts() == counts


def test_generator_construction_under_failing_allocations():
    # The generator makes its object and then one text per move it can list, some 4600: each
    # allocation early on, then every 97th, reaches each point at which making one can fail.
    failures = 0
    for n in [*range(40), *range(40, 6000, 97)]:
        made, error = failing_at(n, MoveGenerator)
        assert type(error) is MemoryError or made is not None
        failures += made is None
        del made
    assert failures > 40
    assert GENERATOR(Board(PROMOTIONS)) == MoveGenerator()(Board(PROMOTIONS))


def run_child(code):
    """Runs `code` in a new interpreter that imports the module under test; returns stdout."""
    import zelto_chess

    path = [os.path.dirname(os.path.abspath(zelto_chess.__file__)), os.environ.get("PYTHONPATH")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in path if p))
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=env,
        timeout=120,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


# For the children of the address-space tests: limited(call, room) runs `call()` with the
# address space limited to what the process has plus `room` bytes, and says how it ended.
ADDRESS_LIMIT = """
    import resource

    def process_size():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[0]) * resource.getpagesize()

    def limited(call, room):
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (process_size() + room, hard))
        try:
            call()
            return "no error"
        except MemoryError:
            return "MemoryError"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
"""


# The same in a child process (see failing_at above).
FAILING_AT = """
    import _testcapi

    def failing_at(n, call, *args):
        error = result = None
        _testcapi.set_nomemory(n, n + 1)
        try:
            result = call(*args)
        except BaseException as caught:
            error = caught
        finally:
            _testcapi.remove_mem_hooks()
        return result, error
"""


# Once an import gets through, the module is made for good: each way of failing gets a child.
IMPORT_SWEEPS = {
    # One allocation failing, until the first import that gets through.
    "one": """
    import _imp
    import importlib.util

    found = importlib.util.find_spec("zelto_chess")  # the extension's own loader, below
    for n in range(20000):
        module, error = failing_at(n, _imp.create_dynamic, found)
        if error is None:
            break
        assert type(error) is MemoryError, (n, repr(error))
    """,
    # Every allocation from the n-th on failing, until none of the import's own does: each
    # point of the module's making fails in turn.
    "all-later": """
    import importlib.util

    def failing_from(n, call):
        error = None
        _testcapi.set_nomemory(n, 0)
        try:
            result = call()
        except BaseException as caught:
            error = caught
        finally:
            _testcapi.remove_mem_hooks()
        return (None, error) if error is not None else (result, None)

    found = importlib.util.find_spec("zelto_chess")
    for n in range(20000):
        module, error = failing_from(n, lambda: importlib.util.module_from_spec(found))
        if error is None:
            break
        assert type(error) is MemoryError, (n, repr(error))
    """,
}


@pytest.mark.skipif(
    sys.version_info >= (3, 13),
    reason="CPython 3.13 crashes in its own type creation when one of its "
    "allocations fails (a dict resized after the failure)",
)
@pytest.mark.parametrize("sweep", IMPORT_SWEEPS)
def test_import_under_failing_allocations(sweep):
    out = run_child(
        FAILING_AT
        + IMPORT_SWEEPS[sweep]
        + """
    print(n > 0, module.Board().fen(), len(module.MoveGenerator()(module.Board())))
    """
    )
    assert out == "True rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 20\n"


# zelto_rl's native module, loaded from its file: its package would import it first. What it
# imports (zelto_chess, NumPy) is imported ahead, so that the sweep fails its own making.
RL_NATIVE_SPEC = """
    import glob, importlib.util, os
    import numpy, zelto_chess

    package = importlib.util.find_spec("zelto_rl").submodule_search_locations[0]
    path = glob.glob(os.path.join(package, "_native*.so"))[0]
    found = importlib.util.spec_from_file_location("zelto_rl._native", path)
"""


@pytest.mark.skipif(
    sys.version_info >= (3, 13),
    reason="CPython 3.13 crashes in its own type creation when one of its "
    "allocations fails (a dict resized after the failure)",
)
@pytest.mark.parametrize("sweep", IMPORT_SWEEPS)
def test_rl_import_under_failing_allocations(sweep):
    # The same sweeps, on the spec found above in place of zelto_chess's.
    code = IMPORT_SWEEPS[sweep].replace('found = importlib.util.find_spec("zelto_chess")', "")
    out = run_child(
        FAILING_AT
        + RL_NATIVE_SPEC
        + code
        + """
    game = module.Game()
    game.push("e2e4")
    print(n > 0, game.fen(), len(game.legal_moves()), game.outcome(), module.Outcome.__name__)
    """
    )
    assert out == (
        "True rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1 20 None Outcome\n"
    )


def test_first_fault_under_failing_allocations():
    # The fault class is made by the first fault: if that fails, the call raises MemoryError,
    # and a later fault makes it.
    out = run_child(
        FAILING_AT
        + """
    import zelto_chess

    for n in range(20000):
        board = zelto_chess.Board()
        _, error = failing_at(n, board.pop)
        if type(error) is not MemoryError:
            break
    fault = type(error)
    _, again = failing_at(10**6, zelto_chess.Board().pop)
    print(n > 0, fault.__module__, fault.__name__, fault.__bases__ == (BaseException,),
          type(again) is fault, error.args)
    """
    )
    assert out == ("True zelto_chess InternalFault True True ('Expected a value, found none',)\n")


@pytest.mark.skipif(
    not os.path.exists("/proc/self/statm") or under_memory_checker(),
    reason="needs /proc and the plain allocator",
)
def test_core_allocations_under_an_address_space_limit():
    # A few megabytes more than the process has: the interpreter's small allocations still
    # succeed, the generator's 4 MiB of tables and a long history's stacks do not.
    out = run_child(
        ADDRESS_LIMIT
        + """
    from zelto_chess import Board, MoveGenerator

    print("generator:", limited(MoveGenerator, 2 << 20), len(MoveGenerator()(Board())))
    board = Board()
    for _ in range(1 << 18):
        for move in ("g1f3", "g8f6", "f3g1", "f6g8"):
            board.push(move)
    fen = board.fen()
    print("copy:", limited(board.copy, 2 << 20), board.fen() == fen)
    # Pushes until one needs more room for the history than the limit leaves: that one fails
    # and leaves the board as it was, history included.
    made, last = 0, [fen]
    def push_on():
        global made
        for _ in range(1 << 18):
            for move in ("e2e4", "e4e2"):
                last[0] = board.fen()
                board.push(move)
                made += 1
    print("push:", limited(push_on, 2 << 20), board.fen() == last[0])
    pops = 0
    while True:
        try:
            board.pop()
        except BaseException:
            break
        pops += 1
    print(pops == (1 << 20) + made, board.fen() == Board().fen())
    """
    )
    assert out.splitlines() == [
        "generator: MemoryError 20",
        "copy: MemoryError True",
        "push: MemoryError True",
        "True True",
    ]


# zelto_rl's VectorEnv: each call on an environment made afresh (two games a move in, of the
# kind the call names), with one allocation failing. A call that fails leaves the games, the
# random sources and the buffers as they were; one that gets through gives what it gives with
# memory to spare.
def vector_env(kind):
    import numpy as np
    from zelto_rl import VectorEnv

    env = VectorEnv(2, seed=5, observation=kind, max_plies=50)
    env.reset()
    env.step(np.array([2421, 2421]))
    return env


def env_calls():
    import functools

    import numpy as np
    from zelto_rl import VectorEnv

    e4, a3 = np.array([2421, 2421]), np.array([2421, 0])
    calls = {}
    for kind in ("pettingzoo", "planes", "bitboards"):
        calls |= {
            f"new-{kind}": (
                kind,
                lambda e, k=kind: (
                    functools.partial(
                        VectorEnv, 3, seed=1, observation=k, max_plies=40, illegal="lose"
                    ),
                ),
            ),
            f"reset-{kind}": (kind, lambda e: (functools.partial(e.reset, seed=3),)),
            f"reset-copy-{kind}": (kind, lambda e: (functools.partial(e.reset, copy=True),)),
            f"step-{kind}": (kind, lambda e: (e.step, e4)),
            f"step-copy-{kind}": (kind, lambda e: (functools.partial(e.step, e4, copy=True),)),
            f"observation_of-{kind}": (kind, lambda e: (e.observation_of, 1, 1)),
        }
    return calls | {
        "new-bad-count": ("planes", lambda e: (VectorEnv, 2**70)),
        "new-bad-choice": ("planes", lambda e: (functools.partial(VectorEnv, 2, illegal="no"),)),
        "step-out-of-range": ("planes", lambda e: (e.step, [2421, 4672])),
        "step-wide-out-of-range": (
            "planes",
            lambda e: (e.step, np.array([2**64 - 1, 1], dtype=np.uint64)),
        ),
        "step-illegal": ("planes", lambda e: (e.step, a3)),
        "step-bad-dtype": ("planes", lambda e: (e.step, np.zeros(2))),
        "step-bad-shape": ("planes", lambda e: (e.step, np.zeros(3, dtype=np.int64))),
        "step-list": ("planes", lambda e: (e.step, [2421, 2421])),
        "sample_actions": ("planes", lambda e: (e.sample_actions,)),
        "sample_actions-copy": (
            "planes",
            lambda e: (functools.partial(e.sample_actions, copy=True),),
        ),
        "fen": ("planes", lambda e: (e.fen, 1)),
        "num_envs": ("planes", lambda e: (getattr, e, "num_envs")),
        "observation": ("planes", lambda e: (getattr, e, "observation")),
        "max_plies": ("planes", lambda e: (getattr, e, "max_plies")),
        "illegal": ("planes", lambda e: (getattr, e, "illegal")),
        "repr": ("planes", lambda e: (repr, e)),
    }


ENV_CALLS = env_calls()
# Calls that allocate nothing: the buffer's array handed out as it is, small ints.
ENV_CALLS_WITHOUT_ALLOCATIONS = {"sample_actions", "num_envs", "max_plies"}


def drained_tuples():
    """Tuples of two and of five items, taken from the interpreter's free lists and held while
    a call runs, so that the call's result tuple is allocated anew (and can fail)."""
    return [tuple(range(size)) for size in (2, 5) for _ in range(2100)]


def env_state(env):
    """The games and every observation row from either side (the random sources are compared
    by the next draw, the rest of the buffers by the next step's result)."""
    import numpy as np

    rows = [
        np.array(env.observation_of(i, p))
        if env.observation != "bitboards"
        else tuple(np.array(v) for v in env.observation_of(i, p).values())
        for i in range(env.num_envs)
        for p in (0, 1)
    ]
    return [env.fen(i) for i in range(env.num_envs)], rows


def same_env_value(a, b):
    import numpy as np

    if type(a) is not type(b):
        return False
    if isinstance(a, (tuple, list)):
        return len(a) == len(b) and all(same_env_value(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same_env_value(a[k], b[k]) for k in a)
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and np.array_equal(a, b)
    if type(a).__name__ == "VectorEnv":
        return repr(a) == repr(b) and same_env_value(env_state(a), env_state(b))
    return a == b


@pytest.mark.parametrize("name", ENV_CALLS)
def test_vector_env_calls_under_failing_allocations(name):
    import numpy as np

    kind, call = ENV_CALLS[name]
    wanted = outcome(*call(vector_env(kind)))
    # The state after the call, and its next draw, from a second run (the result may be the
    # buffers themselves, which the draw would overwrite).
    reference = vector_env(kind)
    outcome(*call(reference))
    wanted_state = env_state(reference)
    wanted_next = reference.sample_actions(copy=True)
    untouched = vector_env(kind)
    before, next_before = env_state(untouched), untouched.sample_actions(copy=True)
    failures = streak = 0
    for n in range(10000):
        subject = vector_env(kind)
        spare = drained_tuples()
        result, error = failing_at(n, *call(subject))
        del spare
        if isinstance(error, MemoryError):  # NumPy raises a subclass of its own
            # Nothing changed: the same games and rows, and the same next draw.
            assert same_env_value(env_state(subject), before), f"allocation {n} failing"
            assert np.array_equal(subject.sample_actions(), next_before)
            failures, streak = failures + 1, 0
            continue
        wanted_result, wanted_error = wanted
        if wanted_error is not None:
            assert type(error) is type(wanted_error) and error.args == wanted_error.args
        else:
            assert error is None and same_env_value(result, wanted_result), f"allocation {n}"
        assert same_env_value(env_state(subject), wanted_state)
        assert np.array_equal(subject.sample_actions(), wanted_next)
        streak += 1
        if streak == PAST_THE_END:
            break
    assert failures > 0 or name in ENV_CALLS_WITHOUT_ALLOCATIONS


@pytest.mark.skipif(
    not os.path.exists("/proc/self/statm") or under_memory_checker(),
    reason="needs /proc and the plain allocator",
)
def test_vector_env_under_an_address_space_limit():
    # The most environments want well over a gigabyte: under limits from none to 256 MiB more
    # than the process has, each of their blocks in turn is the one refused (the actions, the
    # environments, the rows offered for huge pages), and the call raises MemoryError having
    # given back what it made.
    out = run_child(
        ADDRESS_LIMIT
        + """
    from zelto_rl import VectorEnv

    def attempts():
        return [(kind, {limited(lambda: VectorEnv(65536, observation=kind), room << 20)
                        for room in (0, 1, 2, 4, 16, 64, 256)})
                for kind in ("pettingzoo", "bitboards")]

    VectorEnv(1)  # the shared generator made ahead
    for kind, outcomes in attempts():
        print(kind, outcomes)
    # Nothing kept: once the allocator has its room (its first refusals make it map a heap
    # of its own), more rounds of the same leave the process its size.
    before = process_size()
    attempts()
    attempts()
    print(process_size() - before < (1 << 20))
    env = VectorEnv(2, seed=1)
    env.reset()
    print(env.fen(1))
    """
    )
    assert out.splitlines() == [
        "pettingzoo {'MemoryError'}",
        "bitboards {'MemoryError'}",
        "True",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    ]


# ---- zelto_rl: Game's calls and the planes functions


def rl_subject():
    from zelto_rl import Game

    game = Game(KIWIPETE)
    game.push("e1g1")
    return game


def rl_game_calls():
    """Each Game call as the function and arguments to call on a game (black to move in
    Kiwipete after white castled), and the calls on boards, all made ahead of the run."""
    import numpy as np
    from zelto_rl import Game, planes, planes_batch

    mated = Game("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1")
    take = rl_subject().action_of("a6e2")
    board = Board(KIWIPETE)
    # Longer than the interpreter's free lists of tuples go: its moves need a new one.
    long_game = Game()
    for ply in range(24):
        long_game.push(("g1f3", "g8f6", "f3g1", "f6g8")[ply % 4])
    return {
        "new": lambda g: (Game, KIWIPETE),
        "new-value-error": lambda g: (Game, "8/8/8/8/8/8/8/8 w - -"),
        "new-fault": lambda g: (Game, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq -"),
        "push": lambda g: (g.push, "a6e2"),
        "push-illegal": lambda g: (g.push, "a6a5"),
        "push-malformed": lambda g: (g.push, "a6\u00e92"),
        "push_action": lambda g: (g.push_action, take),
        "push_action-illegal": lambda g: (g.push_action, 0),
        "push_action-out-of-range": lambda g: (g.push_action, 1 << 70),
        "pop": lambda g: (g.pop,),
        "legal_moves": lambda g: (g.legal_moves,),
        "moves": lambda g: (g.moves,),
        "is_check": lambda g: (g.is_check,),
        "can_claim_draw": lambda g: (g.can_claim_draw,),
        "outcome": lambda g: (g.outcome,),
        "outcome-mate": lambda g: (mated.outcome,),
        "turn": lambda g: (g.turn,),
        "fen": lambda g: (g.fen,),
        "repr": lambda g: (repr, g),
        "board": lambda g: (g.board,),
        "copy": lambda g: (g.copy,),
        "reduce": lambda g: (g.__reduce__,),
        "reduce-long": lambda g: (long_game.__reduce__,),
        "setstate": lambda g: (g.__setstate__, ["a6e2", "g1h1"]),
        "setstate-illegal": lambda g: (g.__setstate__, ["a6e2", "a8a1"]),
        "setstate-not-a-sequence": lambda g: (g.__setstate__, 5),
        "planes": lambda g: (g.planes,),
        "planes-out": lambda g: (g.planes, np.zeros((12, 8, 8), bool)),
        "legal_actions": lambda g: (g.legal_actions,),
        "legal_mask": lambda g: (g.legal_mask,),
        "legal_mask-out": lambda g: (g.legal_mask, np.zeros(4672, np.uint8)),
        "action_of": lambda g: (g.action_of, "h3g2"),
        "move_of": lambda g: (g.move_of, take),
        "move_of-illegal": lambda g: (g.move_of, 0),
        "san": lambda g: (g.san, "a6e2"),
        "push_san": lambda g: (g.push_san, "Bxe2"),
        "push_san-malformed": lambda g: (g.push_san, "Bxe2\u2654"),
        "push_san-ambiguous": lambda g: (g.push_san, "Nxd5"),
        "push_san-null": lambda g: (g.push_san, "--"),
        "halfmove_clock": lambda g: (getattr, g, "halfmove_clock"),
        "board-planes": lambda g: (planes, board),
        "board-planes_batch": lambda g: (planes_batch, [board, board]),
        "board-planes_batch-rows": lambda g: (planes_batch, [board], np.zeros((2, 12, 8, 8), bool)),
    }


def rl_same_outcome(got, wanted):
    import numpy as np
    from zelto_rl import Game

    (result, error), (wanted_result, wanted_error) = got, wanted
    if wanted_error is not None or error is not None:
        return same_outcome(got, wanted)
    if isinstance(wanted_result, np.ndarray):
        return (
            type(result) is np.ndarray
            and result.dtype == wanted_result.dtype
            and np.array_equal(result, wanted_result)
        )
    if isinstance(wanted_result, Game):
        return type(result) is Game and (result.fen(), result.moves()) == (
            wanted_result.fen(),
            wanted_result.moves(),
        )
    if isinstance(wanted_result, tuple) and wanted_result and wanted_result[0] is Game:
        return result == wanted_result  # __reduce__: the class, the FEN and the moves
    return same_outcome(got, wanted)


def game_state(game):
    """What a game shows: its position, its moves and the positions it passes through as
    they are taken back."""
    probe, fens = game.copy(), []
    while probe.moves():
        probe.pop()
        fens.append(probe.fen())
    return game.fen(), game.moves(), fens, game.can_claim_draw()


RL_GAME_CALLS = [
    "new",
    "new-value-error",
    "new-fault",
    "push",
    "push-illegal",
    "push-malformed",
    "push_action",
    "push_action-illegal",
    "push_action-out-of-range",
    "pop",
    "legal_moves",
    "moves",
    "is_check",
    "can_claim_draw",
    "outcome",
    "outcome-mate",
    "turn",
    "fen",
    "repr",
    "board",
    "copy",
    "reduce",
    "reduce-long",
    "setstate",
    "setstate-illegal",
    "setstate-not-a-sequence",
    "planes",
    "planes-out",
    "legal_actions",
    "legal_mask",
    "legal_mask-out",
    "action_of",
    "move_of",
    "move_of-illegal",
    "san",
    "push_san",
    "push_san-malformed",
    "push_san-ambiguous",
    "push_san-null",
    "halfmove_clock",
    "board-planes",
    "board-planes_batch",
    "board-planes_batch-rows",
]


# The calls that make no Python object of their own: they answer with an object made ahead
# (None, a bool, an interned or cached text, a small int, the out array); what the game itself
# allocates is C++'s, for the C++ tests.
RL_NO_ALLOCATION = {
    "push",
    "push_action",
    "pop",
    "setstate",
    "push_san",
    "is_check",
    "can_claim_draw",
    "outcome",
    "turn",
    "halfmove_clock",
    "planes-out",
    "legal_mask-out",
    "move_of",
}


@pytest.mark.parametrize("name", RL_GAME_CALLS)
def test_rl_game_calls_under_failing_allocations(name):
    call = rl_game_calls()[name]
    gc.collect()
    counts = bool_counts()
    done = rl_subject()
    wanted = outcome(*call(done))
    after = game_state(done)
    failures = streak = 0
    for n in range(10000):
        subject = rl_subject()
        before = game_state(subject)
        got = failing_at(n, *call(subject))
        if isinstance(got[1], MemoryError):  # NumPy raises a subclass of its own
            # A call that ran out of memory changed nothing.
            assert game_state(subject) == before, f"allocation {n} failing: {got}"
            failures, streak = failures + 1, 0
            continue
        assert rl_same_outcome(got, wanted), f"allocation {n} failing: {got} against {wanted}"
        assert game_state(subject) == after, f"allocation {n} failing: {got}"
        streak += 1
        if streak == PAST_THE_END:
            break
    assert (failures > 0) != (name in RL_NO_ALLOCATION)
    del wanted, got, before, after
    gc.collect()
    if sys.version_info < (3, 12):
        assert bool_counts() == counts


# ---- end of zelto_rl's calls


# ---- zelto_rl: a Game's C++ copies under an address space limit


@pytest.mark.skipif(
    not os.path.exists("/proc/self/statm") or under_memory_checker(),
    reason="needs /proc and the plain allocator",
)
def test_rl_game_copies_under_an_address_space_limit():
    # The import fails as it makes the shared generator, and works when tried again. A long
    # game's history takes some megabytes: copying it into a new Game fails in C++, and the
    # object made for it is given back.
    out = run_child(
        ADDRESS_LIMIT
        + """
    import numpy, zelto_chess

    # The import makes the shared generator, whose tables take some megabytes. The module's
    # file is mapped ahead, so that the limit meets the making of the module.
    import ctypes, glob, importlib.util, os
    package = importlib.util.find_spec("zelto_rl").submodule_search_locations[0]
    ctypes.CDLL(glob.glob(os.path.join(package, "_native*.so"))[0])

    def take():
        import zelto_rl

    print("import:", limited(take, 1 << 20))
    from zelto_rl import Game

    game = Game()
    for _ in range(1 << 12):
        for move in ("g1f3", "g8f6", "f3g1", "f6g8"):
            game.push(move)
    fen, plies = game.fen(), len(game.moves())
    print("copy:", limited(game.copy, 1 << 20))
    print(game.fen() == fen, len(game.moves()) == plies, game.copy().moves() == game.moves())
    """
    )
    assert out.splitlines() == ["import: MemoryError", "copy: MemoryError", "True True True"]


# ---- end of the address space limit


# ---- zelto_rl's PGN calls

# Its games start past line 256: their line numbers are ints of their own, not cached ones.
# Enough headers that their dict grows, which can fail too.
PGN_TEXT = b"% escape\n" * 300 + (
    b'[Event "\xc3\xa9t\xc3\xa9"]\n[WhiteElo "2000"]\n[BlackElo "2100"]\n'
    b'[Site "s"] [Round "1"] [White "w"] [Black "b"] [Date "d"] [ECO "C20"]\n\n'
    b"1. e4 {c} e5 (1... c5) 2. Nf3 Ke7 3. Ke3 1-0\n\n1. d4 d5 0-1\n\n1. c4"
)
PGN_BROKEN = "an earlier call failed; make a new reader"


def pgn_value(result):
    """A PGN call's result in a form that compares by value: a new reader or splitter by what
    it gives."""
    if type(result).__name__ in ("PgnReader", "PgnSplitter"):
        return type(result).__name__, result.feed(PGN_TEXT) + result.close()
    if isinstance(result, tuple) and len(result) == 2 and isinstance(result[0], dict):
        arrays, counts = result
        return {
            key: (array.dtype.str, array.shape, array.tolist()) for key, array in arrays.items()
        }, counts
    return result


def pgn_subjects():
    """Each PGN call as (make, call, rest): make() gives a fresh subject in the state the call
    finds it in, call(subject) is the call under failing allocations, rest(subject) what the
    subject gives afterwards."""
    from zelto_rl._native import PgnReader, PgnSplitter, pgn_rows

    def fed(make):
        def made():
            subject = make()
            subject.feed(PGN_TEXT)
            return subject

        return made

    def fresh_lists(call):
        # The interpreter hands out empty lists and dicts from free lists without allocating:
        # with those used up first, the call's own are allocated, and can fail.
        def run(subject):
            held = [([], {}) for _ in range(200)]
            result = call(subject)
            del held
            return result

        return run

    def reader_rest(subject):
        return subject.feed(PGN_TEXT) + subject.close()

    def splitter_rest(subject):
        return subject.feed(PGN_TEXT) + subject.close()

    return {
        "PgnReader": (lambda: None, lambda _: PgnReader(), lambda _: None),
        "PgnReader.feed": (PgnReader, fresh_lists(lambda r: r.feed(PGN_TEXT)), reader_rest),
        "PgnReader.close": (fed(PgnReader), fresh_lists(lambda r: r.close()), lambda r: r.close()),
        "PgnSplitter": (lambda: None, lambda _: PgnSplitter(2), lambda _: None),
        "PgnSplitter.feed": (
            lambda: PgnSplitter(1),
            fresh_lists(lambda s: s.feed(PGN_TEXT * 2)),
            splitter_rest,
        ),
        "PgnSplitter.close": (
            fed(lambda: PgnSplitter(2)),
            fresh_lists(lambda s: s.close()),
            lambda s: s.close(),
        ),
        "pgn_rows": (
            lambda: None,
            lambda _: pgn_rows(PGN_TEXT, first_game=4, min_elo=1000),
            lambda _: None,
        ),
    }


# From 3.12 on, the interpreter reports an allocation that fails while it drops a frame of the
# sweep itself as an unraisable exception; the sweep checks the calls, not that.
@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
@pytest.mark.parametrize(
    "name",
    [
        "PgnReader",
        "PgnReader.feed",
        "PgnReader.close",
        "PgnSplitter",
        "PgnSplitter.feed",
        "PgnSplitter.close",
        "pgn_rows",
    ],
)
def test_pgn_calls_under_failing_allocations(name):
    """A reader or splitter that fails with MemoryError is either as it was (it gives what a
    fresh one gives) or refuses every later call: it never goes on with games or chunks lost."""
    make, call, rest = pgn_subjects()[name]
    gc.collect()
    counts = bool_counts()
    clean = make()
    wanted = outcome(call, clean)
    wanted = pgn_value(wanted[0]), wanted[1]
    wanted_rest = pgn_value(outcome(rest, clean)[0])
    untouched_rest = pgn_value(outcome(rest, make())[0])
    failures = broken = streak = 0
    for n in range(10000):
        subject = make()
        got = failing_at(n, call, subject)
        got = pgn_value(got[0]), got[1]
        after = outcome(rest, subject)
        if isinstance(got[1], MemoryError):  # NumPy raises a subclass of its own
            failures += 1
            streak = 0
            if type(after[1]) is ValueError and PGN_BROKEN in str(after[1]):
                broken += 1
            else:
                assert pgn_value(after[0]) == untouched_rest, f"allocation {n} failing"
            continue
        assert same_outcome(got, wanted), f"allocation {n} failing: {got}"
        assert pgn_value(after[0]) == wanted_rest, n
        streak += 1
        if streak == PAST_THE_END:
            break
    assert failures > 0
    # The calls that read text fail after reading some of it at some allocation.
    assert (broken > 0) == (
        name in ("PgnReader.feed", "PgnSplitter.feed", "PgnReader.close", "PgnSplitter.close")
    ), broken
    del wanted, wanted_rest, got, after
    gc.collect()
    if sys.version_info < (3, 12):
        assert bool_counts() == counts


@pytest.mark.skipif(
    not os.path.exists("/proc/self/statm") or under_memory_checker(),
    reason="needs /proc and the plain allocator",
)
def test_pgn_core_allocations_under_an_address_space_limit():
    # A line longer than the limit leaves room for: the reader keeps it whole, and fails with
    # MemoryError; a reader or splitter that failed so refuses every later call.
    out = run_child(
        ADDRESS_LIMIT
        + """
    from zelto_rl._native import PgnReader, PgnSplitter, pgn_rows

    def after(call):
        try:
            call()
            return "no error"
        except ValueError as error:
            return str(error)

    line = b"1. e4 " * (12 << 20)
    for name, make in [("reader", PgnReader), ("splitter", lambda: PgnSplitter(1)),
                       ("scan", lambda: PgnSplitter(1, keep_text=False))]:
        subject = make()
        print(name, limited(lambda: subject.feed(line), 8 << 20), after(lambda: subject.feed(b"")))
    # The line comes whole in one feed, and is read when the text ends.
    reader = PgnReader()
    # One allocation for the text, kept alive: no freed block of its size is left to reuse.
    text = bytearray(24 << 20)
    text[:8], text[-2:] = b'[Event "', b'"]'
    reader.feed(text)
    print("close", limited(reader.close, 8 << 20), after(reader.close))
    print("rows", limited(lambda: pgn_rows(line), 8 << 20),
          len(pgn_rows(b"1. e4 1-0")[0]["action"]))
    """
    )
    broken = "an earlier call failed; make a new reader"
    assert out.splitlines() == [
        f"reader MemoryError PgnReader.feed(): {broken}",
        f"splitter MemoryError PgnSplitter.feed(): {broken}",
        f"scan MemoryError PgnSplitter.feed(): {broken}",
        f"close MemoryError PgnReader.close(): {broken}",
        "rows MemoryError 1",
    ]


# ---- end of zelto_rl's PGN calls
