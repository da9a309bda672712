"""The environment line's own machinery: its rows' targets, its sides' batches and the collect
job's pinned runs."""

from __future__ import annotations

import os
from types import SimpleNamespace

import bench_scaling
import env_lines
import pytest


@pytest.mark.parametrize(
    "rate, target, speedup, met",
    [
        (600_000.0, 500_000.0, 3.0, True),
        (400_000.0, 500_000.0, 3.0, False),
        (400_000.0, None, 3.0, None),
    ],
)
def test_a_rate_row_is_held_to_its_rate(
    rate: float, target: float | None, speedup: float, met: bool | None
) -> None:
    row = env_lines.RateRow(
        "environment", "label", "x", speedup=speedup, rate=rate, rate_target=target
    )
    assert row.met is met
    assert row.target_text() == ("-" if target is None else f">= {target:,.0f} steps/s")


@pytest.mark.parametrize("kind", env_lines.KINDS)
def test_vector_sides_step_their_environments(kind: env_lines.Kind) -> None:
    side = env_lines.vector_side(kind, 16)
    side.batch()
    assert side.ops == (1024 // 16) * 16


def test_the_aec_side_plays_through_game_ends() -> None:
    pytest.importorskip("pettingzoo")
    from zelto_rl import pettingzoo

    side = env_lines.aec_side("ours", pettingzoo.env, 500)
    for _ in range(3):
        side.batch()  # 1500 moves: several games end and start again


def test_the_collect_job_runs_pinned_and_reports_its_host_efficiency() -> None:
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("pinning needs at least 2 usable vCPUs")
    before = os.sched_getaffinity(0)
    bench = SimpleNamespace(args=SimpleNamespace(max_workers=2, quick=True), rows=[])
    env_lines.collect_scaling(bench)  # type: ignore[arg-type]  # the fields it reads
    assert os.sched_getaffinity(0) == before
    one, two = bench.rows
    assert (one.speedup, one.speedup_target) == (1.0, None)
    assert two.speedup_target == (1.7 if bench_scaling.physical_cores() >= 2 else None)
    for row in (one, two):
        values = row.values
        assert values["host_efficiency"] == pytest.approx(
            values["steps_per_s"] / values["capacity"]
        )
        assert f"host efficiency {values['host_efficiency']:.2f}" in row.note
    # The capacity of two vCPUs is that of the first plus the second's own rate.
    assert two.values["capacity"] > one.values["capacity"]
    assert "one process on each of vCPUs" in one.note and "spread" in one.note
