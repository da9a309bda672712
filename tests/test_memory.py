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

from test_leaks import under_memory_checker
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
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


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


@pytest.mark.skipif(sys.version_info >= (3, 13),
                    reason="CPython 3.13 crashes in its own type creation when one of its "
                           "allocations fails (a dict resized after the failure)")
@pytest.mark.parametrize("sweep", IMPORT_SWEEPS)
def test_import_under_failing_allocations(sweep):
    out = run_child(FAILING_AT + IMPORT_SWEEPS[sweep] + """
    print(n > 0, module.Board().fen(), len(module.MoveGenerator()(module.Board())))
    """)
    assert out == "True rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 20\n"


def test_first_fault_under_failing_allocations():
    # The fault class is made by the first fault: if that fails, the call raises MemoryError,
    # and a later fault makes it.
    out = run_child(FAILING_AT + """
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
    """)
    assert out == ("True zelto_chess InternalFault True True "
                   "('Expected a value, found none',)\n")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm") or under_memory_checker(),
                    reason="needs /proc and the plain allocator")
def test_core_allocations_under_an_address_space_limit():
    # A few megabytes more than the process has: the interpreter's small allocations still
    # succeed, the generator's 4 MiB of tables and a long history's stacks do not.
    out = run_child("""
    import resource
    from zelto_chess import Board, MoveGenerator

    def limited(call):
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + (2 << 20), hard))
        try:
            call()
            return "no error"
        except MemoryError:
            return "MemoryError"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

    print("generator:", limited(MoveGenerator), len(MoveGenerator()(Board())))
    board = Board()
    for _ in range(1 << 18):
        for move in ("g1f3", "g8f6", "f3g1", "f6g8"):
            board.push(move)
    fen = board.fen()
    print("copy:", limited(board.copy), board.fen() == fen)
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
    print("push:", limited(push_on), board.fen() == last[0])
    pops = 0
    while True:
        try:
            board.pop()
        except BaseException:
            break
        pops += 1
    print(pops == (1 << 20) + made, board.fen() == Board().fen())
    """)
    assert out.splitlines() == ["generator: MemoryError 20", "copy: MemoryError True",
                                "push: MemoryError True", "True True"]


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
            f"new-{kind}": (kind, lambda e, k=kind: (functools.partial(
                VectorEnv, 3, seed=1, observation=k, max_plies=40, illegal="lose"),)),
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
        "step-wide-out-of-range": ("planes", lambda e: (e.step, np.array([2**64 - 1, 1],
                                                                         dtype=np.uint64))),
        "step-illegal": ("planes", lambda e: (e.step, a3)),
        "step-bad-dtype": ("planes", lambda e: (e.step, np.zeros(2))),
        "step-bad-shape": ("planes", lambda e: (e.step, np.zeros(3, dtype=np.int64))),
        "step-list": ("planes", lambda e: (e.step, [2421, 2421])),
        "sample_actions": ("planes", lambda e: (e.sample_actions,)),
        "sample_actions-copy": ("planes",
                                lambda e: (functools.partial(e.sample_actions, copy=True),)),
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

    rows = [np.array(env.observation_of(i, p)) if env.observation != "bitboards" else
            tuple(np.array(v) for v in env.observation_of(i, p).values())
            for i in range(env.num_envs) for p in (0, 1)]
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
        if type(error) is MemoryError:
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


@pytest.mark.skipif(not os.path.exists("/proc/self/statm") or under_memory_checker(),
                    reason="needs /proc and the plain allocator")
def test_vector_env_under_an_address_space_limit():
    # The most environments want well over a gigabyte: under limits from none to 256 MiB more
    # than the process has, each of their blocks in turn is the one refused (the actions, the
    # environments, the rows offered for huge pages), and the call raises MemoryError having
    # given back what it made.
    out = run_child("""
    import resource
    from zelto_rl import VectorEnv

    def size():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[0]) * resource.getpagesize()

    def limited(room, call):
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (size() + room, hard))
        try:
            call()
            return "made"
        except MemoryError:
            return "MemoryError"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

    def attempts():
        return [(kind, {limited(room << 20, lambda: VectorEnv(65536, observation=kind))
                        for room in (0, 1, 2, 4, 16, 64, 256)})
                for kind in ("pettingzoo", "bitboards")]

    VectorEnv(1)  # the shared generator made ahead
    for kind, outcomes in attempts():
        print(kind, outcomes)
    # Nothing kept: once the allocator has its room (its first refusals make it map a heap
    # of its own), more rounds of the same leave the process its size.
    before = size()
    attempts()
    attempts()
    print(size() - before < (1 << 20))
    env = VectorEnv(2, seed=1)
    env.reset()
    print(env.fen(1))
    """)
    assert out.splitlines() == ["pettingzoo {'MemoryError'}", "bitboards {'MemoryError'}", "True",
                                "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"]
