"""Nothing of zelto_rl leaks: Python-level allocations and the process's resident memory stay
flat over many rounds of every call, on its success and error paths."""

import gc
import tracemalloc

from rl_calls import failing_calls, succeeding_calls
from test_leaks import measures_memory, resident_bytes


def test_every_failing_call_fails():
    assert failing_calls() == 20


def test_python_allocations_stay_flat():
    for _ in range(20):
        succeeding_calls()
        failing_calls()
    gc.collect()
    tracemalloc.start()
    try:
        start, _ = tracemalloc.get_traced_memory()
        for _ in range(200):
            succeeding_calls()
            failing_calls()
        gc.collect()
        end, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert end - start < 16 * 1024


@measures_memory
def test_resident_memory_stays_flat():
    for _ in range(100):
        succeeding_calls()
        failing_calls()
    gc.collect()
    before = resident_bytes()
    for _ in range(1000):
        succeeding_calls()
        failing_calls()
    gc.collect()
    # Each round makes games with their histories and lists: a game kept would show.
    assert resident_bytes() - before < 2 * 1024 * 1024
