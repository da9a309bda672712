"""Nothing of zelto_rl leaks: Python-level allocations and the process's resident memory stay
flat over many rounds of every call, on its success and error paths."""

from memory_checks import measures_memory, python_allocation_growth, resident_growth
from rl_calls import failing_calls, succeeding_calls


def round_of_calls():
    succeeding_calls()
    failing_calls()


def test_every_failing_call_fails():
    assert failing_calls() == 20


def test_python_allocations_stay_flat():
    assert python_allocation_growth(round_of_calls, rounds=200) < 16 * 1024


@measures_memory
def test_resident_memory_stays_flat():
    # Each round makes games with their histories and lists: a game kept would show.
    assert resident_growth(round_of_calls) < 2 * 1024 * 1024
