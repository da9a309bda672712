"""The benchmark's report: the rows, the header, the table, the JSON file and the chart."""

from __future__ import annotations

import json
import os
import platform
import subprocess
import sys
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Any

from bench_timing import format_ns, format_ratio


@dataclass
class Row:
    """One result: our median, its speed-up over the peer, and its ratio to the C floor.

    The speed-up (peer time / ours, or our nodes per second / Stockfish's) is held to at least
    `speedup_target`; the floor ratio (our time / the floor's) to at most `floor_target`.
    """

    line: str
    label: str
    ours: str
    peer: str = "-"
    speedup: float | None = None
    speedup_range: tuple[float, float] | None = None  # the ratio within single repetitions
    speedup_target: float | None = None
    floor: str = "-"
    floor_ratio: float | None = None
    floor_range: tuple[float, float] | None = None
    floor_target: float | None = None
    checked: bool = True  # False when the sides computed different things
    peer_name: str = "python-chess"
    shortcut: bool = False  # does less work than its peer: shown for reference, no target
    time_target_ns: float | None = None  # our median at most this long
    note: str = ""
    values: dict[str, float] = field(default_factory=dict)  # the raw figures, for --json

    @property
    def met(self) -> bool | None:
        """None when nothing holds the row to a target (or it was skipped)."""
        held = []
        if self.speedup_target is not None and self.speedup is not None:
            held.append(self.speedup >= self.speedup_target)
        if self.floor_target is not None and self.floor_ratio is not None:
            held.append(self.floor_ratio <= self.floor_target)
        if self.time_target_ns is not None and "ours_ns" in self.values:
            held.append(self.values["ours_ns"] <= self.time_target_ns)
        if not self.checked:
            return False
        return all(held) if held else None

    def target_text(self) -> str:
        texts = []
        if self.speedup_target is not None:
            texts.append(
                f">= {self.speedup_target:g}x"
                + (" Stockfish" if self.peer_name == "Stockfish" else "")
            )
        if self.floor_target is not None:
            texts.append(f"<= {self.floor_target:g}x floor")
        if self.time_target_ns is not None:
            texts.append(f"<= {format_ns(self.time_target_ns)}")
        return ", ".join(texts) or ("none, a shortcut" if self.shortcut else "-")


def ratio_text(value: float | None, spread: tuple[float, float] | None) -> str:
    if value is None:
        return "-"
    text = format_ratio(value)
    if spread is not None:
        text += f" ({format_ratio(spread[0])}..{format_ratio(spread[1])})"
    return text


def header(
    zelto_file: str,
    chess_version: str | None,
    stockfish_name: str,
    floor_text: str,
    positions: Path,
    count: int,
    repetitions: str,
    repo: Path,
    native_copy: str = "",
) -> list[str]:
    try:
        usable = len(os.sched_getaffinity(0))
    except AttributeError:
        usable = os.cpu_count() or 0
    load = " ".join(f"{value:.2f}" for value in os.getloadavg())
    lines = [
        f"python      {platform.python_implementation()} {platform.python_version()} "
        f"({sys.executable})",
        f"machine     {platform.machine()}, {os.cpu_count()} cores ({usable} usable), "
        f"load average {load}",
        f"zelto_chess {zelto_file}",
        f"peer        python-chess {chess_version}"
        if chess_version
        else "peer        python-chess is not installed: pip install chess",
    ]
    if stockfish_name:
        lines.append(f"native peer {stockfish_name}")
    if native_copy:
        lines.append(f"native copy {native_copy} (the listing functions' copy run here)")
    lines.append(f"floor       {floor_text}")
    lines.append(f"source      {source_state(repo)}")
    lines.append(f"positions   {count} from {positions}")
    lines.append(f"samples     {repetitions}; medians shown")
    return lines


def source_state(repo: Path) -> str:
    """The commit that native_perft and the floor are built from, and whether it is dirty."""
    try:
        commit = subprocess.run(
            ["git", "-C", str(repo), "rev-parse", "--short", "HEAD"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.strip()
        dirty = subprocess.run(
            [
                "git",
                "-C",
                str(repo),
                "status",
                "--porcelain",
                "--",
                "src",
                "bench/native_perft.cpp",
                "bench/floor",
                "CMakeLists.txt",
            ],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return f"{repo} (not a git checkout)"
    return f"{repo} at {commit}" + (" with local changes to the sources" if dirty else "")


def table(rows: list[Row]) -> list[str]:
    heads = (
        "line",
        "zelto_chess",
        "peer",
        "speed-up (per-rep)",
        "floor",
        "x floor (per-rep)",
        "target",
        "met",
    )
    cells = [
        (
            row.label,
            row.ours,
            row.peer,
            ratio_text(row.speedup, row.speedup_range),
            row.floor,
            ratio_text(row.floor_ratio, row.floor_range),
            row.target_text(),
            "-" if row.met is None else ("yes" if row.met else "NO"),
        )
        for row in rows
    ]
    widths = [max(len(str(c[i])) for c in [heads, *cells]) for i in range(len(heads))]
    right = {1, 2, 3, 4, 5}

    def fmt(cell: tuple[str, ...]) -> str:
        return "  ".join(
            str(c).rjust(w) if i in right else str(c).ljust(w)
            for i, (c, w) in enumerate(zip(cell, widths))
        ).rstrip()

    out = [fmt(heads), fmt(tuple("-" * w for w in widths))]
    for row, cell in zip(rows, cells):
        out.append(fmt(cell))
        if row.note:
            out.append(f"    {row.note}")
    return out


def markdown(rows: list[Row]) -> list[str]:
    """The table in the form the README shows it, notes folded into the first column."""
    out = [
        "| line | zelto_chess | peer | speed-up (range over repetitions) | floor | "
        "x floor (range) | target | met |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for row in rows:
        met = "-" if row.met is None else ("yes" if row.met else "**no**")
        note = "" if row.shortcut else row.note  # the prose says what a shortcut is
        ours = row.ours + (f"; {note}" if note and row.ours != "-" else "")
        label = row.label + (f" ({note})" if note and row.ours == "-" else "")
        out.append(
            f"| {label} | {ours} | {row.peer} | "
            f"{ratio_text(row.speedup, row.speedup_range)} | {row.floor} | "
            f"{ratio_text(row.floor_ratio, row.floor_range)} | {row.target_text()} | "
            f"{met} |"
        )
    return out


LEGEND = (
    "speed-up: python-chess time / ours, for native perft our nodes/s / Stockfish's "
    "(higher is better); x floor: our time / the C floor's, the cheapest C-API call "
    "that hands out the same result (lower is better, 1 is the floor); per-rep: range "
    "of the ratio within single repetitions"
)


def write_json(path: Path, head: list[str], rows: list[Row]) -> None:
    data: dict[str, Any] = {
        "header": head,
        "rows": [{**asdict(row), "met": row.met} for row in rows],
    }
    path.write_text(json.dumps(data, indent=1), encoding="utf-8")


def plot(path: Path, rows: list[Row], title: str) -> str | None:
    """Draws every row's speed-up (log axis) and floor ratio into a PNG; an error text if not."""
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return "matplotlib is not installed: pip install -r bench/requirements.txt"
    # The scaling rows compare the module with itself on more processes: they stay in the table.
    shown = [
        row
        for row in rows
        if row.line != "scaling" and (row.speedup is not None or row.floor_ratio is not None)
    ]
    if not shown:
        return "no row has a ratio to draw"
    colours = {True: "#2e7d32", False: "#c62828", None: "#78909c"}
    height = 1.4 + 0.4 * len(shown)
    figure, (left, right) = plt.subplots(
        1, 2, sharey=True, figsize=(14, height), gridspec_kw={"width_ratios": [3, 2]}
    )
    places = list(range(len(shown)))[::-1]

    def bars(
        axis: Any, values: list[float | None], targets: list[float | None], at_least: bool
    ) -> None:
        for place, value, target in zip(places, values, targets):
            if value is None:
                continue
            met = None if target is None else (value >= target if at_least else value <= target)
            axis.barh(place, value, color=colours[met], height=0.6)
            end = max(value, target or 0.0)  # the text right of the bar and of its tick
            axis.annotate(
                format_ratio(value),
                (end, place),
                xytext=(4, 0),
                textcoords="offset points",
                va="center",
                fontsize=8,
            )
            if target is not None:
                axis.plot([target, target], [place - 0.4, place + 0.4], color="black", lw=1.5)
        axis.axvline(1.0, color="grey", lw=1)
        axis.grid(axis="x", which="both", alpha=0.3)

    speedups = [row.speedup for row in shown]
    bars(left, speedups, [row.speedup_target for row in shown], at_least=True)
    left.set_yticks(
        places,
        [row.label + (" [vs Stockfish]" if row.peer_name == "Stockfish" else "") for row in shown],
        fontsize=9,
    )
    left.set_xscale("log")
    known = [value for value in speedups if value is not None] or [1.0]
    left.set_xlim(min(0.5, min(known) / 2), max(known) * 4)
    left.set_title("speed-up over the peer (python-chess unless named), log axis", fontsize=10)
    floors = [row.floor_ratio for row in shown]
    bars(right, floors, [row.floor_target for row in shown], at_least=False)
    highest = max(
        [value for value in floors if value is not None]
        + [row.floor_target or 1.0 for row in shown]
    )
    right.set_xlim(0, highest * 1.2)
    right.set_title("our time / the C floor's (1 = the floor)", fontsize=10)
    right.tick_params(axis="y", left=False)
    figure.suptitle(
        f"{title}; green: target met, red: missed, grey: no target; black tick: the target",
        fontsize=10,
    )
    figure.tight_layout(rect=(0, 0, 1, 1 - 0.3 / height))  # room for the title above both
    figure.savefig(path, dpi=90)
    plt.close(figure)
    return None
