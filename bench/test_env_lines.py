"""The environment line's own machinery: its rows' targets and its sides' batches."""

from __future__ import annotations

import pytest

import env_lines


@pytest.mark.parametrize("rate, target, speedup, met", [
    (600_000.0, 500_000.0, 3.0, True),
    (400_000.0, 500_000.0, 3.0, False),
    (400_000.0, None, 3.0, None),
])
def test_a_rate_row_is_held_to_its_rate(rate: float, target: float | None, speedup: float,
                                       met: bool | None) -> None:
    row = env_lines.RateRow("environment", "label", "x", speedup=speedup, rate=rate,
                            rate_target=target)
    assert row.met is met
    assert row.target_text() == ("-" if target is None else f">= {target:,.0f} steps/s")


@pytest.mark.parametrize("kind", env_lines.KINDS)
def test_vector_sides_step_their_environments(kind: str) -> None:
    side = env_lines.vector_side(kind, 16)
    side.batch()
    assert side.ops == (1024 // 16) * 16


def test_the_aec_side_plays_through_game_ends() -> None:
    pytest.importorskip("pettingzoo")
    from zelto_rl import pettingzoo

    side = env_lines.aec_side("ours", pettingzoo.env, 500)
    for _ in range(3):
        side.batch()  # 1500 moves: several games end and start again
