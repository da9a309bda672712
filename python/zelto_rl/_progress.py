"""The progress display of the command-line tools and the examples: one status line.

On a terminal the status is rewritten in place (padded so that a shorter text covers a longer
one) and can be cleared, or ended and kept. Elsewhere (a log, a pipe) a status is written as a
plain line, and not every one of them: with `total`, at the first status of each tenth of it;
with `interval`, at most once every `interval` seconds from the start, so a short run writes
none. `finish()` then writes the latest status if it was held back, so a log ends on the count
at the end.
"""

from __future__ import annotations

import sys
import time
from typing import TextIO


class Progress:
    """A status line on `out` (standard error when None), and permanent lines on standard
    output through `line()`. A display that is not `enabled` writes no status at all.

    `in_place` tells whether to rewrite the line in place; by default, when `out` is a terminal.
    """

    def __init__(
        self,
        out: TextIO | None = None,
        *,
        total: int | None = None,
        interval: float | None = None,
        enabled: bool = True,
        in_place: bool | None = None,
    ) -> None:
        self.out = sys.stderr if out is None else out
        self.total = total
        self.interval = interval
        self.enabled = enabled
        self.tty = self.out.isatty() if in_place is None else in_place
        self.last = time.monotonic()
        self.last_tenth = -1
        self.width = 0
        self.held: str | None = None  # the latest status not written, off a terminal

    def tenth(self, done: int) -> int:
        """The tenths of the total that `done` makes, 0 to 10; 10 when the total is 0."""
        if not self.total:
            return 10
        return min(10, done * 10 // self.total)

    def bar(self, done: int, width: int = 30) -> str:
        """`done` of the total as a bar of `width` characters, `[####......]`."""
        filled = done * width // self.total if self.total else width
        return f"[{'#' * filled}{'.' * (width - filled)}]"

    def status(self, text: str, done: int = 0) -> None:
        """Shows `text` as the status, `done` being the work done so far out of the total."""
        if not self.enabled:
            return
        if self.tty:
            self.out.write("\r" + text.ljust(self.width))
            self.width = len(text)
            self.out.flush()
            return
        if self.total is not None:
            tenth = self.tenth(done)
            due, self.last_tenth = tenth != self.last_tenth, tenth
        else:
            due = True
        if due and self.interval is not None:
            now = time.monotonic()
            due = now - self.last >= self.interval
            if due:
                self.last = now
        if not due:
            self.held = text
            return
        self.held = None
        self.out.write(text + "\n")
        self.out.flush()

    def line(self, text: str) -> None:
        """A permanent line on standard output, the status cleared before it."""
        self.clear()
        print(text, flush=True)

    def clear(self) -> None:
        """Removes the status from the terminal."""
        if self.tty and self.width:
            self.out.write("\r" + " " * self.width + "\r")
            self.out.flush()
            self.width = 0

    def finish(self) -> None:
        """Keeps the last status: ends its line on a terminal, or writes it if it was held."""
        if self.tty:
            if self.width:
                self.out.write("\n")
                self.out.flush()
                self.width = 0
        elif self.held is not None:
            self.out.write(self.held + "\n")
            self.out.flush()
            self.held = None
