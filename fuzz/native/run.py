#!/usr/bin/env python3
"""Runs the native libFuzzer targets of a build with their dictionaries and seed corpora.

    python fuzz/native/run.py --build DIR [--targets a,b] [--runs [NAME=]N ...] [--seconds T]
                              [--jobs J] [--seed S] [--work DIR] [--merge]

Every executable fuzz_<name> under DIR (a build with -DZELTO_BUILD_FUZZ=ON) is a target; its
dictionary is fuzz/native/<name>.dict and its seed corpus fuzz/corpus/<name>/, which is read
and never written. All targets run at the same time, each as J processes (seeds S, S + 1,
...) that share one work corpus, WORK/<name>/corpus (default fuzz/corpus-work/native, not
committed), so that a later run continues where an earlier one stopped. A target ends after N
inputs in all (shared out among its processes) or T seconds, whichever comes first; --runs
NAME=N gives one target a count of its own.

For each target prints the inputs run and the edges and features ("cov" and "ft") of the
corpus before the run (the seed corpus and the work corpus as found) and after it. Exits
non-zero on any crash, leak, timeout or sanitizer report; the input is then saved as
WORK/<name>/crash-* (or leak-*, timeout-*), and the line printed names the command that
replays it. --merge then folds the work corpus into the seed corpus, minimised with
libFuzzer's -merge=1 to inputs that together reach every edge either reached, to commit it.
"""

from __future__ import annotations

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SEEDS = os.path.join(ROOT, "fuzz", "corpus")
FINDING = re.compile(
    r"ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error: |"
    r"fuzz check failed|SUMMARY: "
)
COVERAGE = re.compile(r"(INITED|DONE) .*?cov: (\d+) ft: (\d+)")

# Options given in the environment come after these and win. (detect_stack_use_after_return
# makes every target several times slower; .ci/sanitize.sh runs the C++ tests with it.)
SANITIZER_ENV = {
    "ASAN_OPTIONS": "detect_leaks=1:strict_string_checks=1:check_initialization_order=1",
    "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1",
}


def find_targets(build: str) -> dict[str, str]:
    found: dict[str, str] = {}
    for path in sorted(glob.glob(os.path.join(build, "**", "fuzz_*"), recursive=True)):
        name = os.path.basename(path)[len("fuzz_") :]
        if os.path.isfile(path) and os.access(path, os.X_OK) and "." not in name:
            found.setdefault(name, path)
    return found


def environment() -> dict[str, str]:
    env = dict(os.environ)
    for key, value in SANITIZER_ENV.items():
        env[key] = value + (":" + env[key] if env.get(key) else "")
    return env


def corpus_coverage(exe: str, folders: list[str], work: str) -> tuple[int, int]:
    """Edges and features of the union of `folders`, as libFuzzer counts them on loading."""
    folders = [f for f in folders if os.path.isdir(f) and os.listdir(f)]
    if not folders:
        return 0, 0
    done = subprocess.run(
        [exe, "-runs=0", *folders],
        cwd=work,
        env=environment(),
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        errors="replace",
    )
    found = COVERAGE.findall(done.stdout)
    return (int(found[-1][1]), int(found[-1][2])) if found else (0, 0)


class Target:
    def __init__(self, name: str, exe: str, args: argparse.Namespace) -> None:
        self.name, self.exe = name, exe
        self.base = os.path.join(args.work, name)
        self.corpus = os.path.join(self.base, "corpus")
        self.seeds = os.path.join(SEEDS, name)
        self.dict = os.path.join(HERE, f"{name}.dict")
        os.makedirs(self.corpus, exist_ok=True)
        self.before = corpus_coverage(exe, [self.seeds, self.corpus], self.base)
        self.logs: list[str] = []
        self.jobs: list[subprocess.Popen[bytes]] = []

    def start(self, args: argparse.Namespace) -> None:
        seeds = [self.seeds] if os.path.isdir(self.seeds) else []
        command = [
            self.exe,
            self.corpus,
            *seeds,
            f"-artifact_prefix={self.base}/",
            f"-max_len={args.max_len}",
            "-timeout=30",
            "-print_final_stats=1",
        ]
        if os.path.exists(self.dict):
            command.append(f"-dict={self.dict}")
        runs = args.runs.get(self.name, args.runs.get("", 0))
        if runs:
            command.append(f"-runs={max(1, runs // args.jobs)}")
        if args.seconds:
            command.append(f"-max_total_time={args.seconds}")
        for i in range(args.jobs):
            path = os.path.join(self.base, f"fuzz-{i}.log")
            self.logs.append(path)
            with open(path, "w") as log:
                self.jobs.append(
                    subprocess.Popen(
                        command + [f"-seed={args.seed + i}"],
                        cwd=self.base,
                        env=environment(),
                        stdout=log,
                        stderr=subprocess.STDOUT,
                        stdin=subprocess.DEVNULL,
                    )
                )

    def finish(self) -> tuple[int, bool]:
        statuses = [job.wait() for job in self.jobs]
        inputs, failed = 0, any(statuses)
        for path in self.logs:
            with open(path, errors="replace") as f:
                text = f.read()
            runs = re.findall(r"stat::number_of_executed_units:\s*(\d+)", text)
            inputs += int(runs[-1]) if runs else 0
            if not runs or FINDING.search(text):
                failed = True
                sys.stdout.write(f"---- {path}\n{text[-6000:]}\n")
        return inputs, failed

    def artifacts(self) -> list[str]:
        return sorted(
            p
            for kind in ("crash", "leak", "timeout", "oom", "slow-unit")
            for p in glob.glob(os.path.join(self.base, f"{kind}-*"))
        )

    def merge(self) -> int:
        """Folds the work corpus into the seed corpus, minimised; returns its new size."""
        merged = tempfile.mkdtemp(prefix=f"merge-{self.name}-", dir=self.base)
        seeds = [self.seeds] if os.path.isdir(self.seeds) else []
        # Edges only, not their hit counts: a few hundred inputs that reach every edge.
        subprocess.run(
            [self.exe, "-merge=1", "-use_counters=0", merged, *seeds, self.corpus],
            cwd=self.base,
            env=environment(),
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        shutil.rmtree(self.seeds, ignore_errors=True)
        shutil.move(merged, self.seeds)
        return len(os.listdir(self.seeds))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="a build with -DZELTO_BUILD_FUZZ=ON")
    parser.add_argument("--targets", help="comma-separated names (default: every fuzz_* found)")
    parser.add_argument(
        "--runs",
        action="append",
        default=[],
        metavar="[NAME=]N",
        help="inputs per target, or for target NAME (0: no limit)",
    )
    parser.add_argument("--seconds", type=int, default=0, help="seconds per target (0: no limit)")
    parser.add_argument("--jobs", type=int, default=1, help="processes per target")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--max-len", type=int, default=512)
    parser.add_argument("--work", default=os.path.join(ROOT, "fuzz", "corpus-work", "native"))
    parser.add_argument(
        "--merge",
        action="store_true",
        help="fold the work corpus into fuzz/corpus/<name>/ afterwards",
    )
    args = parser.parse_args()
    runs: dict[str, int] = {}
    for given in args.runs:
        name, _, count = given.rpartition("=")
        if not count.isdigit():
            parser.error(f"--runs {given}: expected N or NAME=N")
        runs[name] = int(count)
    args.runs = runs
    if not any(runs.values()) and not args.seconds:
        parser.error("give --runs or --seconds")
    args.work = os.path.abspath(args.work)
    found = find_targets(os.path.abspath(args.build))
    if not found:
        parser.error(f"no fuzz_* executables under {args.build} (build with -DZELTO_BUILD_FUZZ=ON)")
    names = args.targets.split(",") if args.targets else list(found)
    for name in names:
        if name not in found:
            parser.error(f"no fuzz_{name} under {args.build}; found {', '.join(found)}")

    targets = [Target(name, found[name], args) for name in names]
    started = time.monotonic()
    for target in targets:
        target.start(args)
    failed_any = False
    for target in targets:
        inputs, failed = target.finish()
        after = corpus_coverage(target.exe, [target.seeds, target.corpus], target.base)
        failed_any |= failed
        line = (
            f"native fuzz {target.name}: {inputs} inputs in {time.monotonic() - started:.0f} s,"
            f" {args.jobs} job(s), seed {args.seed}: edges {target.before[0]} -> {after[0]},"
            f" features {target.before[1]} -> {after[1]}: {'FAILED' if failed else 'ok'}"
        )
        print(line, flush=True)
        for artifact in target.artifacts():
            print(f"    replay with: {target.exe} {artifact}", flush=True)
        if args.merge and not failed:
            print(f"    merged into {target.seeds}: {target.merge()} inputs", flush=True)
    return 1 if failed_any else 0


if __name__ == "__main__":
    sys.exit(main())
