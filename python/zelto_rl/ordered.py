"""Results in the order of their inputs from any pool that hands out futures: the one loop
that the pools of this package and its examples share (a process pool's futures, Ray's
object refs).

    for item, value in in_order(lambda x: pool.submit(job, x), items, 8, Future.result):
        ...
"""

from __future__ import annotations

from collections import deque
from collections.abc import Callable, Iterable, Iterator
from typing import TypeVar

T = TypeVar("T")
F = TypeVar("F")
R = TypeVar("R")


def in_order(
    submit: Callable[[T], F], items: Iterable[T], window: int, result: Callable[[F], R]
) -> Iterator[tuple[T, R]]:
    """Yields (item, result(submit(item))) for every item, in the items' order, with at most
    `window` submitted and not yet yielded: the items are read as room is made, so that a
    long run holds no queue of its whole work, and stopping has little to drop."""
    flying: deque[tuple[T, F]] = deque()
    for item in items:
        flying.append((item, submit(item)))
        if len(flying) >= window:
            done, future = flying.popleft()
            yield done, result(future)
    while flying:
        done, future = flying.popleft()
        yield done, result(future)
