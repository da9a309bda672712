#!/usr/bin/env python3
"""Prints the coverage tables of .ci/coverage.sh from gcovr's JSON files.

    python .ci/coverage_table.py SUMMARY_JSON SUMMARY_NO_THROW_JSON DETAIL_JSON

First one row per file of src/ with its lines, functions and branches covered, the branches
both as gcov counts them and without the edges for exceptions out of calls (gcovr's
--exclude-throw-branches, the second summary), then, for each file not fully covered, the
lines never run and the lines with a branch never taken; the last line gives the totals.
"""

from __future__ import annotations

import json
import sys
from typing import Any


def ratio(covered: int, total: int) -> str:
    percent = 100.0 * covered / total if total else 100.0
    return f"{covered:5}/{total:<5} {percent:5.1f}%"


def ranges(numbers: set[int]) -> str:
    """1,2,3,7 as "1-3,7"."""
    runs: list[list[int]] = []
    for n in sorted(numbers):
        if runs and runs[-1][1] == n - 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    return ",".join(f"{a}" if a == b else f"{a}-{b}" for a, b in runs)


def misses(detail: dict[str, Any]) -> dict[str, tuple[set[int], set[int]]]:
    """Per file: the lines never run, and the lines with a branch never taken (in any copy of
    the line: a template's instantiations and a function's inlined copies each count)."""
    found: dict[str, tuple[set[int], set[int]]] = {}
    for entry in detail["files"]:
        unrun, untaken = found.setdefault(entry["file"], (set(), set()))
        for line in entry["lines"]:
            if line["count"] == 0:
                unrun.add(line["line_number"])
            if any(branch["count"] == 0 for branch in line.get("branches", [])):
                untaken.add(line["line_number"])
    return found


def main() -> int:
    summaries = []
    for path in sys.argv[1:3]:
        with open(path, encoding="utf-8") as f:
            summaries.append(json.load(f))
    summary, no_throw = summaries
    with open(sys.argv[3], encoding="utf-8") as f:
        missed = misses(json.load(f))
    files = sorted(summary["files"], key=lambda entry: entry["filename"])
    without = {entry["filename"]: entry for entry in no_throw["files"]}
    width = max(len(entry["filename"]) for entry in files)
    header = (
        f"{'file':<{width}}  {'lines':>18}  {'functions':>18}  {'branches':>18}"
        f"  {'without throw':>18}"
    )
    print(header)
    print("-" * len(header))
    for entry in files:
        other = without[entry["filename"]]
        print(
            f"{entry['filename']:<{width}}  {ratio(entry['line_covered'], entry['line_total'])}"
            f"  {ratio(entry['function_covered'], entry['function_total'])}"
            f"  {ratio(entry['branch_covered'], entry['branch_total'])}"
            f"  {ratio(other['branch_covered'], other['branch_total'])}"
        )
    print("-" * len(header))
    print("not covered (lines never run; lines with a branch never taken):")
    for entry in files:
        unrun, untaken = missed.get(entry["filename"], (set(), set()))
        if unrun or untaken:
            print(
                f"  {entry['filename']}: lines {ranges(unrun) or '-'}; branches "
                f"{ranges(untaken) or '-'}"
            )
    print("-" * len(header))
    print(
        f"{'TOTAL (src/)':<{width}}  {ratio(summary['line_covered'], summary['line_total'])}"
        f"  {ratio(summary['function_covered'], summary['function_total'])}"
        f"  {ratio(summary['branch_covered'], summary['branch_total'])}"
        f"  {ratio(no_throw['branch_covered'], no_throw['branch_total'])}"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
