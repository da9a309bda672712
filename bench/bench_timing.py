"""Interleaved timing of two or more sides of one benchmark line, and the units to print them in."""

from __future__ import annotations

import gc
import math
import statistics
import time
from collections.abc import Callable
from dataclasses import dataclass, field

# A batch runs once and returns nothing; `ops` says how many operations one batch performs.
Batch = Callable[[], object]


@dataclass
class Side:
    name: str
    batch: Batch
    ops: int
    loops: int = 1
    samples_ns: list[float] = field(default_factory=list)  # per operation, one per repetition

    @property
    def median_ns(self) -> float:
        return statistics.median(self.samples_ns)


def _run(side: Side) -> float:
    """One sample: `loops` batches with the collector off; nanoseconds per operation."""
    batch, loops = side.batch, side.loops
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter_ns()
        for _ in range(loops):
            batch()
        elapsed = time.perf_counter_ns() - start
    finally:
        gc.enable()
    return elapsed / (loops * side.ops)


# A first batch at least this many times the sample length is its own warm-up: it is kept as
# the side's first sample instead of being run again (a perft of python-chess takes seconds).
SELF_WARMING = 100


def calibrate(side: Side, min_sample_ns: float) -> None:
    """Warms the side up and picks how many batches one sample runs to last min_sample_ns."""
    first = _run(side)  # also the warm-up
    per_batch = first * side.ops
    if per_batch >= SELF_WARMING * min_sample_ns:
        side.samples_ns.append(first)
    elif per_batch < min_sample_ns:  # a short batch is timed again, warm this time
        per_batch = min(per_batch, _run(side) * side.ops)
    side.loops = max(1, math.ceil(min_sample_ns / max(per_batch, 1.0)))


def measure(sides: list[Side], repetitions: int, min_sample_ns: float) -> None:
    """Samples every side once per repetition, in turn, reversing the turn order each time.

    Alternating the order keeps a slow drift of the machine (frequency, other load) from
    falling on one side only; the medians over the repetitions are what gets compared.
    """
    for side in sides:
        calibrate(side, min_sample_ns)
    for repetition in range(repetitions):
        order = sides if repetition % 2 == 0 else sides[::-1]
        for side in order:
            if len(side.samples_ns) <= repetition:  # a self-warming side has its first one
                side.samples_ns.append(_run(side))


def paired_ratios(numerator: Side, denominator: Side) -> list[float]:
    """The ratio of the two sides within each repetition (both sampled back to back)."""
    return [a / b for a, b in zip(numerator.samples_ns, denominator.samples_ns)]


def format_ns(ns: float) -> str:
    """A time in the unit that keeps three or four significant digits."""
    if ns < 1e3:
        return f"{ns:.1f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.2f} us"
    if ns < 1e9:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1e9:.2f} s"


def format_ratio(value: float) -> str:
    if value >= 100:
        return f"{value:.0f}x"
    if value >= 10:
        return f"{value:.1f}x"
    return f"{value:.2f}x"
