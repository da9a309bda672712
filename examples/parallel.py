#!/usr/bin/env python3
"""Run a job per input in a pool of processes, and get an answer for every input.

    python examples/parallel.py "8/8/8/8/8/8/8/7X w - -" "8/p7/8/8/8/8/8/K7 b - -"
    python examples/parallel.py --workers 4 < positions.fen   # one FEN a line

`run_jobs(job, inputs)` calls `job(item)` for every item in worker processes and returns one
`Outcome` per input, in input order: the value, or the error the job raised. It exists because
of `InternalFault`, which zelto_chess raises for conditions it does not check ahead (a bad
placement character in a FEN, a generator asked about a side with no king, `pop()` with no
history):

- it derives from `BaseException`, so a worker loop that catches `Exception` lets it through and
  the worker process dies; a `multiprocessing.Pool` then never answers for that task;
- it is not an attribute of the module, so it cannot be pickled by name to send it back to the
  parent: `concurrent.futures` returns a `PicklingError` in its place, and the input and message
  are lost.

Inside the worker, `guarded(job)` turns the fault into a `WorkerFault`, an ordinary `Exception`
that pickles and carries the fault's message and the input that caused it. Every other error
of the job (a `ValueError` for a malformed FEN field, say) comes back as it was raised.
KeyboardInterrupt and SystemExit are never caught.

Processes are started with the "spawn" method: the children begin as fresh interpreters, so no
lock or thread of the parent is copied into them. Jobs must therefore be functions that a child
can import (defined at the top level of a module, not in `if __name__ == "__main__":`), and
scripts that use the pool need that guard round their main code. Each worker keeps one
`MoveGenerator`, built on first use: `process_generator()`.
"""

from __future__ import annotations

import argparse
import contextlib
import multiprocessing
import os
import pickle
import signal
import sys
import threading
import time
from collections.abc import Callable, Generator, Iterable, Iterator
from concurrent.futures import Future, ProcessPoolExecutor
from dataclasses import dataclass
from typing import Generic, Protocol, TypeVar

from zelto_chess import Board, MoveGenerator

T = TypeVar("T")
R = TypeVar("R")

_generator: MoveGenerator | None = None


class EventLike(Protocol):
    def wait(self, timeout: float | None = None) -> bool: ...


def process_generator() -> MoveGenerator:
    """This process's one MoveGenerator, built on first use (its tables take a few ms)."""
    global _generator
    if _generator is None:
        _generator = MoveGenerator()
    return _generator


def usable_cores() -> int:
    """The number of cores this process may run on (fewer than os.cpu_count() under taskset)."""
    return len(os.sched_getaffinity(0))


def is_internal_fault(error: BaseException) -> bool:
    """True for zelto_chess's InternalFault, which is no module attribute: tell it by name."""
    return type(error).__name__ == "InternalFault"


class WorkerFault(Exception):
    """An InternalFault raised by a job, as an ordinary exception that pickles.

    `message` is the fault's message (what `str()` of the fault gave) and `input` the item the
    job was called with.
    """

    def __init__(self, message: str, input: object) -> None:
        super().__init__(message, input)
        self.message = message
        self.input = input

    def __str__(self) -> str:
        return f"{self.message} (input {self.input!r})"


def describe(error: BaseException) -> str:
    """One line for an error: its kind and message ("InternalFault: Invalid piece type")."""
    if isinstance(error, WorkerFault):
        return f"InternalFault: {error.message}"
    return f"{type(error).__name__}: {error}"


class _Guarded(Generic[T, R]):
    def __init__(self, job: Callable[[T], R]) -> None:
        self.job = job

    def __call__(self, item: T) -> R:
        try:
            return self.job(item)
        except BaseException as error:
            if is_internal_fault(error):
                raise WorkerFault(str(error), item) from None
            raise


def guarded(job: Callable[[T], R]) -> Callable[[T], R]:
    """`job` with an InternalFault turned into a WorkerFault; pickles when `job` does.

    For a pool of your own: `pool.map(guarded(job), inputs)` then always answers.
    """
    return _Guarded(job)


@dataclass(frozen=True)
class Outcome(Generic[T, R]):
    """The answer for one input: `value` when the job returned, `error` when it raised."""

    input: T
    value: R | None = None
    error: Exception | None = None

    @property
    def ok(self) -> bool:
        return self.error is None


class _Attempt(Generic[T, R]):
    """Runs the guarded job and wraps its value or its error in an Outcome, which pickles."""

    def __init__(self, job: Callable[[T], R]) -> None:
        self.job = _Guarded(job)

    def __call__(self, item: T) -> Outcome[T, R]:
        try:
            return Outcome(item, value=self.job(item))
        except Exception as error:
            try:
                pickle.loads(pickle.dumps(error))
            except Exception:
                # An error that cannot cross to the parent is sent as its type name and text.
                error = RuntimeError(f"{type(error).__name__}: {error}")
            return Outcome(item, error=error)


class Stopped(BaseException):
    """Raised inside a worker's job when the pool is being stopped; it ends the job only."""


# A worker's state: whether it is inside a job (so that a stop may interrupt it) and whether
# the pool is stopping (so that it takes up no further job).
_in_job = False
_stopping = False


def _on_stop(signum: int, frame: object) -> None:
    global _stopping
    _stopping = True
    if _in_job:
        raise Stopped


def _start_worker(stop: EventLike) -> None:
    """Sets a worker up to stop between two steps of its job, never in the middle of sending a
    result (a worker killed there would leave the pool's reader waiting for the rest).

    Ctrl-C on a terminal reaches every process of the group, and the parent sets `stop` when
    it leaves the results early; either way the worker's main thread gets SIGINT, which ends
    the job that runs, and the jobs still queued for the worker end at once.
    """
    signal.signal(signal.SIGINT, _on_stop)
    main = threading.main_thread().ident
    assert main is not None

    def watch() -> None:
        stop.wait()
        signal.pthread_kill(main, signal.SIGINT)

    threading.Thread(target=watch, daemon=True).start()


def _attempt_each(attempt: _Attempt[T, R], items: list[T]) -> list[Outcome[T, R]]:
    """The outcomes of a chunk of inputs; none once the pool is stopping (nobody reads them)."""
    global _in_job
    try:
        _in_job = True
        if _stopping:
            return []
        return [attempt(item) for item in items]
    except Stopped:
        return []
    finally:
        _in_job = False


# Thread pools of NumPy's linear algebra libraries, which a worker of these jobs never uses: each
# worker would start one thread per core at import, and those spin for a while, taking cores
# from the other workers.
THREAD_POOL_VARIABLES = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")


@contextlib.contextmanager
def single_threaded_children() -> Iterator[None]:
    """Processes started inside get one thread per library pool, unless the caller set a
    number; the variables are as they were afterwards."""
    unset = [name for name in THREAD_POOL_VARIABLES if name not in os.environ]
    for name in unset:
        os.environ[name] = "1"
    try:
        yield
    finally:
        for name in unset:
            os.environ.pop(name, None)


def run_jobs(
    job: Callable[[T], R],
    inputs: Iterable[T],
    workers: int | None = None,
    chunksize: int = 1,
    timeout: float | None = None,
) -> Generator[Outcome[T, R], None, None]:
    """Yields `Outcome(item, value or error)` for every input, in input order.

    `workers` processes (default: the usable cores) are started with the "spawn" method and get
    the inputs `chunksize` at a time. `timeout` (seconds, from the call) raises TimeoutError for
    a result that is not ready by then. When the iteration ends early (that timeout, an error,
    KeyboardInterrupt, or the caller closing the iterator; use `contextlib.closing` when you
    may leave the loop) the work not yet done is dropped and the workers stop at the next step
    of their jobs.
    A worker that dies outright (killed, or a crash of the interpreter) ends the iteration with
    BrokenProcessPool rather than a wait for ever. The workers run with one thread in NumPy's
    linear algebra pools (single_threaded_children).
    """
    with single_threaded_children():
        yield from _run_jobs(job, inputs, workers, chunksize, timeout)


def _run_jobs(
    job: Callable[[T], R],
    inputs: Iterable[T],
    workers: int | None,
    chunksize: int,
    timeout: float | None,
) -> Generator[Outcome[T, R], None, None]:
    items = list(inputs)
    count = min(workers or usable_cores(), max(len(items), 1))
    chunks = [items[first : first + chunksize] for first in range(0, len(items), chunksize)]
    deadline = None if timeout is None else time.monotonic() + timeout
    context = multiprocessing.get_context("spawn")
    stop = context.Event()
    pool = ProcessPoolExecutor(
        max_workers=count, mp_context=context, initializer=_start_worker, initargs=(stop,)
    )
    finished = False
    try:
        # Here, not at the top: the workers import this module, and need nothing of zelto_rl.
        from zelto_rl.ordered import in_order

        attempt = _Attempt(job)

        def wait(future: Future[list[Outcome[T, R]]]) -> list[Outcome[T, R]]:
            left = None if deadline is None else max(deadline - time.monotonic(), 0.0)
            return future.result(timeout=left)

        # A few chunks per worker in flight, handed out as results are taken.
        def submit(chunk: list[T]) -> Future[list[Outcome[T, R]]]:
            return pool.submit(_attempt_each, attempt, chunk)

        for _, outcomes in in_order(submit, chunks, 4 * count, wait):
            yield from outcomes
        finished = True
    finally:
        if not finished:
            # The workers end the jobs they run and skip the ones queued for them; the rest
            # is never handed out. Then they exit, soon, and are waited for: a worker still
            # starting must not find the pool's stop event gone with its parent.
            stop.set()
        pool.shutdown(wait=True, cancel_futures=not finished)


def legal_move_count(fen: str) -> int:
    """A sample job: the number of legal moves in a position."""
    return len(process_generator()(Board(fen)))


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        description="Count the legal moves of positions in a pool of processes."
    )
    parser.add_argument(
        "fens",
        nargs="*",
        metavar="FEN",
        help="positions (default: one FEN a line from standard input)",
    )
    parser.add_argument(
        "--workers", type=int, default=usable_cores(), help="processes (default: the usable cores)"
    )
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be 1 or more")
    fens = args.fens or [line.strip() for line in sys.stdin if line.strip()]
    failed = 0
    for outcome in run_jobs(legal_move_count, fens, args.workers):
        if outcome.error is None:
            print(f"{outcome.value} moves: {outcome.input}")
        else:
            failed += 1
            print(f"failed: {outcome.input}: {describe(outcome.error)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
