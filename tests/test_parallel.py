"""The process-pool helper of examples/parallel.py: every input gets its answer, faults included."""

import multiprocessing
import pickle
import time
from concurrent.futures import ProcessPoolExecutor

import parallel
import pytest
from failing_calls import START_FEN

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"

# (FEN, the legal move count or the error kind and message the job gives for it)
CASES = [
    (START_FEN, 20),
    ("8/8/8/8/8/8/8/7K x - -", ("ValueError", "Invalid fen: Invalid side-to-move")),
    (KIWIPETE, 48),
    ("8/8/8/8/8/8/8/7X w - -", ("InternalFault", "Invalid piece type")),
    ("8/p7/8/8/8/8/8/K7 b - -", ("InternalFault", "Index out of range: square 64")),
    ("4k3/8/8/8/8/8/8/4K3 w KX -", ("ValueError", "Invalid fen: Invalid castling specifier")),
    ("8/8/8/8/8/8/8/7K w", ("InternalFault", "Expected a value, found none")),
    ("8/8/8/8/8/8/8/K7 b - -", 0),  # black has no piece at all: no move, and no fault
]


def expected_answer(outcome):
    if outcome.error is None:
        return outcome.value
    return (parallel.describe(outcome.error).split(": ", 1)[0], outcome.error.args[0])


def test_every_input_answers_in_order_with_its_own_error():
    # Three rounds on two workers: each worker meets several faults and keeps answering.
    fens = [fen for fen, _ in CASES] * 3
    outcomes = list(parallel.run_jobs(parallel.legal_move_count, fens, workers=2, timeout=120))
    assert [outcome.input for outcome in outcomes] == fens
    assert [expected_answer(outcome) for outcome in outcomes] == [want for _, want in CASES] * 3
    for outcome in outcomes:
        assert outcome.ok == (outcome.error is None)
        if isinstance(outcome.error, parallel.WorkerFault):
            assert outcome.error.input == outcome.input
            assert outcome.input in str(outcome.error)


def test_guarded_job_in_a_plain_pool_raises_a_picklable_fault():
    # The two pools of the first attempt: without the guard one hangs and one loses the fault.
    bad = "8/8/8/8/8/8/8/7X w - -"
    job = parallel.guarded(parallel.legal_move_count)
    context = multiprocessing.get_context("spawn")
    with context.Pool(2) as pool:
        assert pool.map_async(job, [START_FEN]).get(timeout=60) == [20]
        with pytest.raises(parallel.WorkerFault) as caught:
            pool.map_async(job, [START_FEN, bad]).get(timeout=60)
    assert (caught.value.message, caught.value.input) == ("Invalid piece type", bad)
    with ProcessPoolExecutor(2, mp_context=context) as pool:
        with pytest.raises(parallel.WorkerFault) as caught:
            list(pool.map(job, [bad], timeout=60))
    assert caught.value.input == bad


def sleep_for(seconds):
    time.sleep(seconds)
    return seconds


def test_a_timeout_stops_the_pool_without_waiting_for_its_jobs():
    start = time.monotonic()
    outcomes = parallel.run_jobs(sleep_for, [0, 60, 60, 60], workers=2, timeout=5)
    assert next(outcomes).value == 0
    with pytest.raises(TimeoutError):
        next(outcomes)
    # The two running jobs were interrupted and the queued one dropped, not waited for.
    assert time.monotonic() - start < 30


class Unpicklable(Exception):
    def __init__(self, a, b):
        super().__init__(a)


def raise_unpicklable(item):
    raise Unpicklable(item, 2)


def raise_interrupt(item):
    raise KeyboardInterrupt


def test_errors_that_cannot_travel_and_those_never_caught():
    outcome = parallel._Attempt(raise_unpicklable)("x")
    assert isinstance(outcome.error, RuntimeError)
    assert str(outcome.error) == "Unpicklable: x"
    pickle.loads(pickle.dumps(outcome))
    with pytest.raises(KeyboardInterrupt):
        parallel._Attempt(raise_interrupt)("x")


def test_worker_fault_pickles_with_message_and_input():
    fault = pickle.loads(pickle.dumps(parallel.WorkerFault("Invalid piece type", ("a", 1))))
    assert (fault.message, fault.input) == ("Invalid piece type", ("a", 1))
    assert isinstance(fault, Exception)


def test_workers_run_numpy_single_threaded(monkeypatch):
    """The workers see one thread per linear algebra pool unless the caller chose a number;
    the caller's environment is as it was afterwards."""
    monkeypatch.delenv("OPENBLAS_NUM_THREADS", raising=False)
    monkeypatch.setenv("OMP_NUM_THREADS", "3")
    names = ["OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"]
    seen = [o.value for o in parallel.run_jobs(parallel.os.getenv, names, workers=2)]
    assert seen[:2] == ["1", "3"]
    assert "OPENBLAS_NUM_THREADS" not in parallel.os.environ
    assert parallel.os.environ["OMP_NUM_THREADS"] == "3"
