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


# ---- zelto_rl's PGN calls

# Its games start past line 256: their line numbers are ints of their own, not cached ones.
# Enough headers that their dict grows, which can fail too.
PGN_TEXT = b"% escape\n" * 300 + (b'[Event "\xc3\xa9t\xc3\xa9"]\n[WhiteElo "2000"]\n[BlackElo "2100"]\n'
            b'[Site "s"] [Round "1"] [White "w"] [Black "b"] [Date "d"] [ECO "C20"]\n\n'
            b'1. e4 {c} e5 (1... c5) 2. Nf3 Ke7 3. Ke3 1-0\n\n1. d4 d5 0-1\n\n1. c4')
PGN_BROKEN = "an earlier call failed; make a new reader"


def pgn_value(result):
    """A PGN call's result in a form that compares by value: a new reader or splitter by what
    it gives."""
    if type(result).__name__ in ("PgnReader", "PgnSplitter"):
        return type(result).__name__, result.feed(PGN_TEXT) + result.close()
    if isinstance(result, tuple) and len(result) == 2 and isinstance(result[0], dict):
        arrays, counts = result
        return {key: (array.dtype.str, array.shape, array.tolist())
                for key, array in arrays.items()}, counts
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
        "PgnReader.close": (fed(PgnReader), fresh_lists(lambda r: r.close()),
                            lambda r: r.close()),
        "PgnSplitter": (lambda: None, lambda _: PgnSplitter(2), lambda _: None),
        "PgnSplitter.feed": (lambda: PgnSplitter(1), fresh_lists(lambda s: s.feed(PGN_TEXT * 2)),
                             splitter_rest),
        "PgnSplitter.close": (fed(lambda: PgnSplitter(2)), fresh_lists(lambda s: s.close()),
                              lambda s: s.close()),
        "pgn_rows": (lambda: None, lambda _: pgn_rows(PGN_TEXT, first_game=4, min_elo=1000),
                     lambda _: None),
    }


@pytest.mark.parametrize("name", ["PgnReader", "PgnReader.feed", "PgnReader.close",
                                  "PgnSplitter", "PgnSplitter.feed", "PgnSplitter.close",
                                  "pgn_rows"])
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
        if type(got[1]) is MemoryError:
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
    assert (broken > 0) == (name in ("PgnReader.feed", "PgnSplitter.feed", "PgnReader.close",
                                     "PgnSplitter.close")), broken
    del wanted, wanted_rest, got, after
    gc.collect()
    if sys.version_info < (3, 12):
        assert bool_counts() == counts


@pytest.mark.skipif(not os.path.exists("/proc/self/statm") or under_memory_checker(),
                    reason="needs /proc and the plain allocator")
def test_pgn_core_allocations_under_an_address_space_limit():
    # A line longer than the limit leaves room for: the reader keeps it whole, and fails with
    # MemoryError; a reader or splitter that failed so refuses every later call.
    out = run_child("""
    import resource
    from zelto_rl._native import PgnReader, PgnSplitter, pgn_rows

    def limited(call):
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + (8 << 20), hard))
        try:
            call()
            return "no error"
        except MemoryError:
            return "MemoryError"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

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
        print(name, limited(lambda: subject.feed(line)), after(lambda: subject.feed(b"")))
    # The line comes whole in one feed, and is read when the text ends.
    reader = PgnReader()
    # One allocation for the text, kept alive: no freed block of its size is left to reuse.
    text = bytearray(24 << 20)
    text[:8], text[-2:] = b'[Event "', b'"]'
    reader.feed(text)
    print("close", limited(reader.close), after(reader.close))
    print("rows", limited(lambda: pgn_rows(line)), len(pgn_rows(b"1. e4 1-0")[0]["action"]))
    """)
    broken = "an earlier call failed; make a new reader"
    assert out.splitlines() == [
        f"reader MemoryError PgnReader.feed(): {broken}",
        f"splitter MemoryError PgnSplitter.feed(): {broken}",
        f"scan MemoryError PgnSplitter.feed(): {broken}",
        f"close MemoryError PgnReader.close(): {broken}", "rows MemoryError 1"]
