"""Measures of memory growth over rounds of calls: Python's allocations (tracemalloc) and the
process's resident memory, with the marker for tests that need the plain allocator."""

import gc
import os
import tracemalloc

import pytest


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def under_memory_checker():
    """Whether AddressSanitizer or valgrind runs this process. ASan holds freed memory back for
    a while and reserves its shadow memory up front, and valgrind replaces the allocator: under
    either, resident memory says nothing (both look for leaks themselves), and a limit on the
    address space stops the process instead of failing an allocation."""
    try:
        with open("/proc/self/maps") as f:
            maps = f.read()
    except OSError:
        return True
    return "libasan" in maps or "vgpreload" in maps


measures_memory = pytest.mark.skipif(
    not os.path.exists("/proc/self/statm") or under_memory_checker(),
    reason="needs /proc and the plain allocator",
)


def python_allocation_growth(round_of_calls, warm_up=20, rounds=300):
    """Bytes of Python allocations still held after `rounds` rounds of calls, once warm."""
    for _ in range(warm_up):
        round_of_calls()
    gc.collect()
    tracemalloc.start()
    try:
        start, _ = tracemalloc.get_traced_memory()
        for _ in range(rounds):
            round_of_calls()
        gc.collect()
        end, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    return end - start


def resident_growth(round_of_calls, warm_up=100, rounds=1000):
    """Bytes of resident memory the process grew by over `rounds` rounds, once warm."""
    for _ in range(warm_up):
        round_of_calls()
    gc.collect()
    before = resident_bytes()
    for _ in range(rounds):
        round_of_calls()
    gc.collect()
    return resident_bytes() - before
