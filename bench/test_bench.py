"""Checks of the benchmark's own machinery: the C floor, the native perft modes, the timing,
the targets, the pinned scaling runs and one short run end to end.

    PYTHONPATH=DIR python -m pytest bench/test_bench.py
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import time
from pathlib import Path
from types import ModuleType
from typing import Any

import bench_floor
import bench_native
import bench_scaling
import pytest
from bench_timing import Side, measure
from report import Row

BENCH = Path(__file__).resolve().parent
START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"


@pytest.fixture(scope="module")
def floor(tmp_path_factory: pytest.TempPathFactory) -> ModuleType:
    module, why = bench_floor.build(tmp_path_factory.mktemp("floor"))
    if module is None:
        pytest.skip(why)
    return module


def test_a_floor_that_cannot_build_is_skipped_with_a_hint(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("CC", "false")
    module, why = bench_floor.build(tmp_path)
    assert module is None and "could not compile floor.c" in why and "set CC" in why


def test_floor_list_is_new_and_holds_the_same_strings(floor: ModuleType) -> None:
    strings = tuple(f"e{rank}e{rank + 1}" for rank in range(2, 7))
    got = floor.Lister()(strings)
    assert type(got) is list and got == list(strings)
    assert all(a is b for a, b in zip(got, strings))
    assert floor.Lister()(()) == []
    with pytest.raises(TypeError):
        floor.Lister()(list(strings))


@pytest.mark.parametrize("size", [440, 64], ids=["board-sized", "too-small-for-the-text"])
def test_floor_board_results(floor: ModuleType, size: int) -> None:
    FloorBoard = floor.board_type(size)
    board = FloorBoard(START)
    # a board-sized object is exactly as big; a smaller size still holds the fixed fields
    assert sys.getsizeof(board) == size if size >= 200 else sys.getsizeof(board) > size
    text = board.fen()
    assert len(text) == len(START) and (size < 200 or text == START)
    assert board.push("e2e4") is None and board.pop() is None
    masks = tuple((1 << piece) | (1 << 63) if piece % 2 else 0 for piece in range(12))
    board.load_masks(masks)
    copied = board.copy()
    assert type(copied) is FloorBoard and copied.fen() == text
    for planes in (board.bitboard(), copied.bitboard()):
        assert len(planes) == 12 and all(len(plane) == 64 for plane in planes)
        assert [sum(1 << s for s, on in enumerate(plane) if on) for plane in planes] == list(masks)
        assert all(type(on) is bool for plane in planes for on in plane)
    for bad in [(), (START, START), (b"bytes",)]:
        with pytest.raises(TypeError):
            FloorBoard(*bad)
    with pytest.raises(TypeError):
        board.push(1)


def test_floor_planes_take_exactly_their_references(floor: ModuleType) -> None:
    board = floor.board_type(440)(START)
    board.load_masks(tuple(0xFFFF << piece for piece in range(12)))
    before = sys.getrefcount(True), sys.getrefcount(False)
    kept = board.bitboard()
    taken = sys.getrefcount(True) - before[0], sys.getrefcount(False) - before[1]
    if sys.version_info < (3, 12):  # immortal from 3.12 on
        trues = sum(map(sum, kept))
        assert taken == (trues, 12 * 64 - trues)
    del kept
    for _ in range(200):
        board.bitboard()
    assert (sys.getrefcount(True), sys.getrefcount(False)) == before


FAKE_NATIVE = {
    # an older build: the only perft counts the last ply, and --counting is read as the depth
    "old": """
if sys.argv[1].startswith("-"):
    sys.exit(1)
print("depth 1 nodes 20 time 0.001 s nps 20000")
""",
    # a build with both perfts, saying which one it ran
    "new": """
counting = sys.argv[1] == "--counting"
print("mode counting" if counting else "mode listing")
print("depth 1 nodes 20 time 0.001 s nps 20000")
""",
    # a build that takes --counting but does not print the mode
    "silent": """
print("depth 1 nodes 20 time 0.002 s nps 10000")
""",
    # a build that ignores --counting and always lists
    "always-listing": """
print("mode listing")
print("depth 1 nodes 20 time 0.001 s nps 20000")
""",
}


def fake_native(tmp_path: Path, kind: str) -> Path:
    exe = tmp_path / f"native_perft_{kind}"
    exe.write_text(f"#!{sys.executable}\nimport sys\n{FAKE_NATIVE[kind]}", encoding="utf-8")
    exe.chmod(0o755)
    return exe


@pytest.mark.parametrize(
    "kind, listing, counting",
    [
        ("old", None, []),
        ("new", [], ["--counting"]),
        ("silent", [], ["--counting"]),
        ("always-listing", [], None),
    ],
)
def test_native_modes(
    tmp_path: Path, kind: str, listing: list[str] | None, counting: list[str] | None
) -> None:
    exe = fake_native(tmp_path, kind)
    modes = bench_native.probe_modes(exe)
    assert (modes["listing"], modes["counting"]) == (listing, counting)
    assert bool(modes.why) == (None in (listing, counting))
    for mode in bench_native.MODES:
        if modes[mode] is not None:
            run = bench_native.run_native(exe, START, 1, mode, modes[mode])
            assert run.nodes == 20 and run.nps == pytest.approx(
                20000 if kind != "silent" else 10000
            )


def test_native_run_refuses_the_wrong_mode(tmp_path: Path) -> None:
    with pytest.raises(RuntimeError, match="listing perft where counting"):
        bench_native.run_native(
            fake_native(tmp_path, "always-listing"), START, 1, "counting", ["--counting"]
        )


def test_a_self_warming_side_keeps_its_first_batch_as_a_sample() -> None:
    calls = {"short": 0, "long": 0}

    def short() -> None:
        calls["short"] += 1

    def long() -> None:
        calls["long"] += 1
        time.sleep(0.002)

    sides = [Side("short", short, 1), Side("long", long, 1)]
    measure(sides, 3, min_sample_ns=10_000)
    assert [len(side.samples_ns) for side in sides] == [3, 3]
    assert calls["long"] == 3  # the warm-up is the first sample, not an extra run
    assert calls["short"] > 3


@pytest.mark.parametrize(
    "fields, met",
    [
        (
            {"speedup": 150.0, "speedup_target": 100.0, "floor_ratio": 1.4, "floor_target": 1.5},
            True,
        ),
        (
            {"speedup": 150.0, "speedup_target": 100.0, "floor_ratio": 1.6, "floor_target": 1.5},
            False,
        ),
        (
            {"speedup": 90.0, "speedup_target": 100.0, "floor_ratio": 1.0, "floor_target": 1.5},
            False,
        ),
        ({"speedup": 14.0, "floor_ratio": 1.1, "floor_target": 1.15}, True),
        ({"speedup": 2.0}, None),
        ({"speedup_target": 100.0, "floor_target": 1.5}, None),  # targets, but nothing measured
        ({"speedup": 150.0, "speedup_target": 100.0, "checked": False}, False),
    ],
)
def test_row_met(fields: dict[str, Any], met: bool | None) -> None:
    assert Row("line", "label", "1 ns", **fields).met is met


def test_one_perft_for_the_example_and_python_chess() -> None:
    chess = pytest.importorskip("chess")
    from lines import load_perft

    perft = load_perft()
    assert perft(chess.Board(), lambda board: list(board.legal_moves), 3) == 8902


def test_a_short_run_writes_its_json_chart_and_markdown(tmp_path: Path) -> None:
    pytest.importorskip("chess")
    pytest.importorskip("matplotlib")
    result = subprocess.run(
        [
            sys.executable,
            str(BENCH / "bench.py"),
            "--quick",
            "--repeat",
            "2",
            "--only",
            "fen,movelist-floor",
            "--json",
            str(tmp_path / "rows.json"),
            "--plot",
            str(tmp_path / "speed.png"),
            "--markdown",
            str(tmp_path / "table.md"),
        ],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    rows = json.loads((tmp_path / "rows.json").read_text(encoding="utf-8"))["rows"]
    assert [row["line"] for row in rows] == ["movelist", "fen"]
    # Ratios are measured, not held to a bound: a coverage or sanitizer build may be slower
    # than the peer.
    assert all(row["speedup"] > 0 and row["floor_ratio"] > 0 for row in rows)
    assert (tmp_path / "speed.png").read_bytes()[:4] == b"\x89PNG"
    table = (tmp_path / "table.md").read_text(encoding="utf-8").splitlines()
    assert len(table) == 2 + len(rows) and all(line.count("|") == 9 for line in table)


@pytest.mark.parametrize(
    "fields, met",
    [
        ({"time_target_ns": 1000.0, "values": {"ours_ns": 400.0}}, True),
        ({"time_target_ns": 1000.0, "values": {"ours_ns": 1200.0}}, False),
        (
            {
                "time_target_ns": 1000.0,
                "speedup": 0.9,
                "speedup_target": 1.0,
                "values": {"ours_ns": 400.0},
            },
            False,
        ),
    ],
)
def test_row_met_with_a_time_target(fields: dict[str, Any], met: bool) -> None:
    row = Row("planes", "label", "1 ns", **fields)
    assert row.met is met and "<= 1.00 us" in row.target_text()


# The peers of the zelto_rl lines, hidden from a run as if they were not installed.
RL_PEERS = ("fastchess", "pyspiel", "pettingzoo", "pgx", "chess")


def test_the_rl_lines_run_and_check_without_their_peers(tmp_path: Path) -> None:
    pytest.importorskip("zelto_rl")
    code = (
        "import sys; "
        + "".join(f"sys.modules[{name!r}] = None; " for name in RL_PEERS)
        + "import bench; sys.exit(bench.main(sys.argv[1:]))"
    )
    paths = [str(BENCH), os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, paths)))
    result = subprocess.run(
        [
            sys.executable,
            "-c",
            code,
            "--quick",
            "--repeat",
            "2",
            "--no-floor",
            "--only",
            "planes,selfplay,game-rules",
            "--json",
            str(tmp_path / "rows.json"),
        ],
        capture_output=True,
        text=True,
        env=env,
        timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    rows = json.loads((tmp_path / "rows.json").read_text(encoding="utf-8"))["rows"]
    labels = [row["label"] for row in rows]
    assert [row["line"] for row in rows] == ["planes"] * 4 + ["selfplay"] * 3 + ["game-rules"] * 2
    assert all(row["checked"] and row["values"]["ours_ns"] > 0 for row in rows)
    # No peer: our times alone, each skipped peer named with the command that installs it.
    planes = [row for row in rows if row["line"] == "planes"]
    assert all(
        row["speedup"] is None and "pip install --no-build-isolation fastchess" in row["note"]
        for row in planes
    )
    steps = [row for row in rows if row["line"] == "selfplay"]
    assert all(
        "pip install open_spiel" in row["note"] and "pip install pgx" in row["note"]
        for row in steps
    )
    assert labels[4:7] == [
        "self-play step: zelto_rl.Game, move texts",
        "self-play step: zelto_rl.Game, actions",
        "self-play step: zelto_chess, plain API",
    ]
    # The game's own costs compare two of our calls, so they always have their ratio.
    assert all(row["speedup"] > 0 for row in rows if row["line"] == "game-rules")


def test_every_rl_loop_plays_legal_games_to_their_end() -> None:
    """Each loop restarts its game at the end or at the ply limit, and never fails on the way:
    a batch long enough for several games of each, peers where installed."""
    import rl_lines

    loops = {
        "zelto_rl moves": rl_lines.zelto_game_loop(600, False),
        "zelto_rl actions": rl_lines.zelto_game_loop(600, True),
    }
    for name, make in (
        ("fastchess", rl_lines.fastchess_loop),
        ("chess", rl_lines.python_chess_loop),
        ("pyspiel", rl_lines.open_spiel_loop),
    ):
        module = rl_lines.optional(name)
        if module is not None:
            loops[name] = make(module, 600)
    for loop in loops.values():
        loop()
        loop()


def test_the_pgn_peer_builds_the_rows_pgn_rows_builds() -> None:
    """python-chess's side of the pgn line computes what zelto_rl's does, on random games full
    of promotions, underpromotions, castling and en passant."""
    pytest.importorskip("chess")
    import random

    import chess
    import chess.pgn
    import numpy as np
    import pgn_lines
    from zelto_rl._native import pgn_rows

    rng = random.Random(3)
    texts = []
    for index in range(30):
        board = chess.Board()
        while not board.is_game_over() and board.ply() < 300:
            board.push(rng.choice(list(board.legal_moves)))
        game = chess.pgn.Game.from_board(board)
        game.headers["Result"] = rng.choice(["1-0", "0-1", "1/2-1/2"])
        game.headers["WhiteElo"] = str(1000 + index)
        texts.append(str(game))
    text = "\n\n".join(texts) + "\n"
    ours, counts = pgn_rows(text.encode())
    theirs = pgn_lines.python_chess_rows(text)
    assert counts["used"] == 30 and len(ours["action"]) > 3000
    for key, column in theirs.items():
        assert np.array_equal(ours[key], column), key


# ---- the scaling runs: pinned pools and the host efficiency

# One process's perft rate alone on each of the 15 vCPUs of the shared host, M nodes/s.
HOST_RATES = [55, 56, 43, 48, 56, 55, 38, 46, 37, 35, 33, 56, 37, 54, 34]


@pytest.fixture
def two_vcpus() -> list[int]:
    usable = sorted(os.sched_getaffinity(0))
    if len(usable) < 2:
        pytest.skip("pinning needs at least 2 usable vCPUs")
    return usable[:2]


@pytest.mark.parametrize("executor", [False, True], ids=["Pool", "ProcessPoolExecutor"])
def test_each_pool_worker_runs_on_its_own_vcpu_of_the_set(
    two_vcpus: list[int], executor: bool
) -> None:
    before = os.sched_getaffinity(0)
    with bench_scaling.pinned_pool(2, bench_scaling.warm, executor) as (pool, placed):
        assert sorted(placed.values()) == [(cpu,) for cpu in two_vcpus]
        assert os.sched_getaffinity(0) == before  # the parent is not pinned
    assert os.sched_getaffinity(0) == before


def test_the_calibration_moves_its_one_worker_to_each_vcpu_in_turn(two_vcpus: list[int]) -> None:
    seen: list[tuple[int, ...]] = []
    with bench_scaling.pinned_pool(1, bench_scaling.warm) as (pool, placed):
        assert list(placed.values()) == [(two_vcpus[0],)]  # a one-process run: the first vCPU

        def run() -> float:
            seen.append(pool.apply(bench_scaling.placement)[1])
            return 10.0 * len(seen)

        calibration = bench_scaling.calibrate_pool(pool, two_vcpus[::-1], run)
    assert seen == [(two_vcpus[1],), (two_vcpus[0],)]
    assert calibration.rates == {two_vcpus[1]: 10.0, two_vcpus[0]: 20.0}


@pytest.mark.parametrize("fails", [False, True], ids=["exits-0", "fails"])
def test_a_child_starts_on_the_set_and_the_parent_gets_its_affinity_back(
    two_vcpus: list[int], fails: bool
) -> None:
    before = os.sched_getaffinity(0)
    code = f"import os, sys; print(sorted(os.sched_getaffinity(0))); sys.exit({fails})"
    if fails:
        with pytest.raises(subprocess.CalledProcessError):
            bench_scaling.run_pinned([sys.executable, "-c", code], two_vcpus)
    else:
        result = bench_scaling.run_pinned([sys.executable, "-c", code], two_vcpus)
        assert result.stdout.strip() == str(two_vcpus)
    assert os.sched_getaffinity(0) == before


@pytest.mark.parametrize(
    "vcpus, workers, rate, capacity, met",
    [
        (15, 1, 55.0, 55.0, None),
        (15, 2, 90.0, 111.0, False),
        # Every process as fast as its vCPU alone: host efficiency 1, yet 649 / 55 = 11.8x misses
        # 0.85 x 14, and the row stays below its target.
        (15, 14, 649.0, 649.0, False),
        (15, 4, 200.0, 202.0, True),
        (2, 4, 90.0, 111.0, None),  # more processes than vCPUs: each vCPU counted once
    ],
)
def test_capacity_and_host_efficiency(
    monkeypatch: pytest.MonkeyPatch,
    vcpus: int,
    workers: int,
    rate: float,
    capacity: float,
    met: bool | None,
) -> None:
    monkeypatch.setattr(bench_scaling, "vcpu_order", lambda: list(range(vcpus)))
    calibration = bench_scaling.Calibration(dict(enumerate(map(float, HOST_RATES[:vcpus]))))
    row = bench_scaling.scaling_row("perft", "nodes/s", workers, rate, 55.0, calibration)
    assert row.cpus == list(range(min(workers, vcpus)))
    assert (row.ratio, row.efficiency) == (rate / 55.0, rate / 55.0 / workers)
    assert row.capacity == capacity and row.host_efficiency == pytest.approx(rate / capacity)
    target = 0.85 * workers if 1 < workers <= vcpus else None
    report_row = bench_scaling.report_row(
        "scaling", "label", row, "55 nodes/s", target, {"throughput": rate}
    )
    assert report_row.met is met and report_row.speedup == row.ratio
    assert report_row.values == {
        "throughput": rate,
        "host_efficiency": row.host_efficiency,
        "capacity": capacity,
    }
    assert f"host efficiency {rate / capacity:.2f}" in report_row.note


def test_the_calibration_summary_names_the_slowest_and_fastest_vcpus() -> None:
    rates = dict(enumerate(map(float, HOST_RATES)))
    del rates[3]
    text = bench_scaling.Calibration(rates, 12.0).summary("M nodes/s")
    assert text == (
        "one process on each of vCPUs 0-2,4-14: min 33 (vCPU 10), max 56 (vCPU 1) "
        "M nodes/s, spread 1.70x, 12 s"
    )


def test_a_short_scaling_run_is_pinned_and_calibrated(two_vcpus: list[int]) -> None:
    before = os.sched_getaffinity(0)
    rows = bench_scaling.scaling_rows(quick=True, max_workers=2, with_ray=False)
    assert os.sched_getaffinity(0) == before
    assert [(row.job, row.workers) for row in rows] == [
        (job, n) for job in ("perft", "self-play", "search", "selfplay.py") for n in (1, 2)
    ]
    for row in rows:
        assert row.calibration is not None and list(row.calibration.rates) == two_vcpus
        assert row.cpus == two_vcpus[: row.workers]
        assert row.capacity == sum(row.calibration.rates[cpu] for cpu in row.cpus)
        assert row.host_efficiency == pytest.approx(row.throughput / row.capacity)
    table = bench_scaling.format_rows(rows, 2)
    assert "host eff" in table.splitlines()[0] and len(table.splitlines()) == 9
    assert len(bench_scaling.calibration_lines(rows)) == 4
