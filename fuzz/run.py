#!/usr/bin/env python3
"""Runs the fuzz targets with a fixed seed, for a bounded number of inputs or seconds.

    python fuzz/run.py [--targets fen,push,sequence] [--runs N] [--seconds T] [--jobs J]
                       [--seed S] [--work DIR] [--instrumented BUILD]

Each target runs J jobs side by side (seeds S, S + 1, ...), each job for N inputs or T
seconds, whichever ends first, starting from a seed corpus built from the benchmark positions. The
corpus and the logs stay in DIR/<target>/ (default: fuzz/corpus-work, not tracked), so a
later run continues where an earlier one stopped. Inputs that break a check are written there
as crash-* files; rerun one with `python fuzz/fuzz_<target>.py FILE`.

Prints one line per target with the number of inputs run and the edges and features ("cov"
and "ft") libFuzzer counted when the corpus was loaded and at the end, and exits non-zero if
any job failed.

The extension a plain build makes (GCC) gives atheris no coverage of its own: only the
harness's Python branches count. --instrumented BUILD runs the targets against a
scripts/dev-build.sh folder built with Clang and -DZELTO_BUILD_FUZZ=ON, whose extension carries
libFuzzer's edge counters, AddressSanitizer and UndefinedBehaviorSanitizer: the runtime that
holds both sanitizers and libFuzzer (atheris's asan_with_fuzzer.so) is preloaded, and every
Python object allocated through it. (A sanitizer runtime preloaded on its own, without
libFuzzer, takes the counters' registration for itself and leaves the fuzzer blind.)
"""

from __future__ import annotations

import argparse
import os
import random
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TARGETS = ("fen", "push", "sequence", "game")
DICTS = {"fen": "fen.dict", "push": "push.dict", "sequence": "fen.dict", "game": "fen.dict"}
# Plain UTF-8 decoding in common.decode.
TEXT_MODE = b"\x05"


def seed_inputs(target: str) -> list[bytes]:
    sys.path.insert(0, HERE)
    import common  # the extension must be importable for the legal-move seeds

    fens = common.fuzz_fens()
    extra = [
        "",
        " ",
        "8/8/8/8/8/8/8/8 w - -",
        "K w - -",
        "k7/8/8/8/8/8/7/K7 w - -",
        "4k3/8/8/8/8/8/8/4K3 b - T",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq -",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w",
        "8/8/8/8/8/8/8/8 W - -",
        "8/8/8/8/8/8/8/8 w KX -",
        "\u00a0K\u3000w\u2028-\u0085-",
    ]
    rng = random.Random(1)
    if target == "fen":
        return [TEXT_MODE + fen.encode() for fen in fens[:64] + extra]
    if target == "push":
        seeds = []
        for index, fen in enumerate(fens[:64]):
            moves = common.GENERATOR(common.Board(fen))
            picked = rng.sample(moves, min(2, len(moves)))
            seeds.append(bytes([index]) + b"\n".join(TEXT_MODE + m.encode() for m in picked))
        for text in ["e2e", "e2e4qq", "e2e4k", "i2e4q", "e9e4", "e3e4", "a1\u0161", "E2E4"]:
            seeds.append(b"\x00" + TEXT_MODE + text.encode())
        return seeds
    if target == "game":
        starts = [bytes([2 * i]) + bytes(rng.randrange(256) for _ in range(24)) for i in range(32)]
        texts = [
            b"\x01" + TEXT_MODE + fen.encode() + b"\n" + bytes(range(0, 48, 3))
            for fen in fens[:16] + extra
        ]
        return starts + texts
    return [bytes(rng.randrange(256) for _ in range(rng.randrange(4, 48))) for _ in range(64)]


def prepare(target: str, work: str) -> tuple[str, str]:
    base = os.path.join(work, target)
    corpus = os.path.join(base, "corpus")
    seeds = os.path.join(base, "seeds")
    for path in (corpus, seeds):
        os.makedirs(path, exist_ok=True)
    if not os.listdir(seeds):
        for i, data in enumerate(seed_inputs(target)):
            with open(os.path.join(seeds, f"seed-{i:03d}"), "wb") as f:
                f.write(data)
    return base, corpus


COVERAGE = re.compile(r"(INITED|DONE) .*?cov: (\d+) ft: (\d+)")


def run_instrumented(build: str) -> None:
    """Runs this script again with the extension of `build` and the runtime it needs."""
    import atheris  # type: ignore[import-untyped]

    build = os.path.abspath(build)
    runtime = os.path.join(atheris.path(), "asan_with_fuzzer.so")
    if not os.path.exists(runtime):
        sys.exit(f"fuzz: {runtime} not found: this atheris was built without it")
    env = dict(
        os.environ,
        LD_PRELOAD=runtime,
        PYTHONMALLOC="malloc",
        PYTHONPATH=build,
        ZELTO_FUZZ_INSTRUMENTED=build,
    )
    # The interpreter keeps objects until exit by design: leak checking is for the C++ tests.
    env["ASAN_OPTIONS"] = "detect_leaks=0:" + env.get("ASAN_OPTIONS", "")
    os.execve(sys.executable, [sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env)


def check_instrumented(build: str) -> None:
    import zelto_chess

    found = os.path.dirname(os.path.abspath(zelto_chess.__file__))
    if found != os.path.abspath(build):
        sys.exit(
            f"fuzz: zelto_chess was imported from {found}, not from {build} (an editable "
            "install takes precedence over PYTHONPATH)"
        )


def run_target(target: str, args: argparse.Namespace) -> tuple[int, bool, float, str]:
    base, corpus = prepare(target, args.work)
    command = [
        sys.executable,
        os.path.join(HERE, f"fuzz_{target}.py"),
        corpus,
        "seeds",
        f"-dict={os.path.join(HERE, DICTS[target])}",
        f"-artifact_prefix={base}/",
        f"-max_len={args.max_len}",
        "-print_final_stats=1",
    ]
    if args.runs:
        command.append(f"-runs={args.runs}")
    if args.seconds:
        command.append(f"-max_total_time={args.seconds}")
    # Like libFuzzer's -jobs/-workers, but each job gets its own seed (seed, seed + 1, ...):
    # the jobs share the corpus folder and pick up each other's finds.
    started = time.monotonic()
    jobs, logs = [], []
    for i in range(args.jobs):
        path = os.path.join(base, f"fuzz-{i}.log")
        logs.append(path)
        with open(path, "w") as log:
            jobs.append(
                subprocess.Popen(
                    command + [f"-seed={args.seed + i}"],
                    cwd=base,
                    stdout=log,
                    stderr=subprocess.STDOUT,
                    stdin=subprocess.DEVNULL,
                )
            )
    statuses = [job.wait() for job in jobs]
    elapsed = time.monotonic() - started
    total, failed = 0, any(statuses)
    start: list[tuple[int, int]] = []
    end: list[tuple[int, int]] = []
    for path in logs:
        with open(path, errors="replace") as f:
            text = f.read()
        runs = re.findall(r"stat::number_of_executed_units:\s*(\d+)", text)
        total += int(runs[-1]) if runs else 0
        for stage, edges, features in COVERAGE.findall(text):
            (start if stage == "INITED" else end).append((int(edges), int(features)))
        if not runs or re.search(r"ERROR: |Uncaught Python exception|deadly signal", text):
            failed = True
            sys.stdout.write(f"---- {path}\n{text[-4000:]}\n")
    counts = "no coverage counted"
    if start and end:
        counts = (
            f"edges {min(start)[0]} -> {max(end)[0]}, features {min(start)[1]} -> {max(end)[1]}"
        )
    return total, failed, elapsed, counts


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--targets", default=",".join(TARGETS))
    parser.add_argument("--runs", type=int, default=0, help="inputs per job (0: no limit)")
    parser.add_argument("--seconds", type=int, default=0, help="seconds per job (0: no limit)")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--max-len", type=int, default=256)
    parser.add_argument("--work", default=os.path.join(HERE, "corpus-work"))
    parser.add_argument(
        "--instrumented",
        metavar="BUILD",
        help="a Clang build with -DZELTO_BUILD_FUZZ=ON to fuzz, see above",
    )
    args = parser.parse_args()
    if not args.runs and not args.seconds:
        parser.error("give --runs or --seconds")
    if args.instrumented:
        if os.environ.get("ZELTO_FUZZ_INSTRUMENTED") != os.path.abspath(args.instrumented):
            run_instrumented(args.instrumented)
        check_instrumented(args.instrumented)
    args.work = os.path.abspath(args.work)
    failed_any = False
    for target in args.targets.split(","):
        if target not in TARGETS:
            parser.error(f"unknown target {target!r}")
        total, failed, elapsed, counts = run_target(target, args)
        failed_any |= failed
        print(
            f"fuzz {target}: {total} inputs in {elapsed:.0f} s, jobs {args.jobs}, "
            f"seed {args.seed}, {counts}: {'FAILED' if failed else 'ok'}",
            flush=True,
        )
    return 1 if failed_any else 0


if __name__ == "__main__":
    sys.exit(main())
