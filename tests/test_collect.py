"""examples/collect.py, run as a user runs it: shards byte for byte the same for any number of
workers, rows that decode to legal play, and the faults it reports."""

import numpy as np
import pytest
from example_runs import run
from zelto_rl import Game

ARGS = ["--shards", 3, "--envs", 5, "--steps", 40, "--seed", 11, "--max-plies", 30]


def collected(tmp_path, workers):
    out = tmp_path / f"w{workers}"
    result = run("collect.py", *ARGS, "--workers", workers, "--out", out)
    assert result.returncode == 0, result.stderr
    assert "wrote 3 shards of 5 x 40 steps" in result.stdout
    return {path.name: path.read_bytes() for path in sorted(out.iterdir())}


def test_shards_are_the_same_for_any_number_of_workers(tmp_path):
    one = collected(tmp_path, 1)
    assert list(one) == ["shard-00000.npz", "shard-00001.npz", "shard-00002.npz"]
    assert collected(tmp_path, 3) == one
    assert one["shard-00000.npz"] != one["shard-00001.npz"]


def test_rows_replay_as_games(tmp_path):
    """Each environment's actions, replayed on a Game, give the planes, masks and ends stored."""
    collected(tmp_path, 1)
    shard = np.load(tmp_path / "w1" / "shard-00001.npz")
    planes = np.unpackbits(shard["planes"], axis=-1, count=768).reshape(40, 5, 12, 8, 8)
    masks = np.unpackbits(shard["masks"], axis=-1, count=4672)
    flags = {
        name: np.unpackbits(shard[name], axis=-1, count=5).astype(bool)
        for name in ("terminated", "truncated", "restarted")
    }
    for env in range(5):
        game = Game()
        for step in range(40):
            if flags["restarted"][step, env]:
                game = Game()
                continue
            assert np.array_equal(planes[step, env], game.planes(side_to_move=True))
            assert np.array_equal(masks[step, env], game.legal_mask())
            game.push_action(int(shard["actions"][step, env]))
            ended = bool(game.outcome(claim_draw=True)) or game.can_claim_draw()
            assert flags["terminated"][step, env] == ended
            assert flags["truncated"][step, env] == (not ended and len(game.moves()) == 30)
            won = game.outcome(claim_draw=True)
            assert shard["rewards"][step, env] == (1.0 if won and won.winner else 0.0)


@pytest.mark.parametrize(
    "args, message",
    [
        (["--out", "/proc/none/here"], "collect.py: cannot write /proc/none/here:"),
        (["--envs", "0"], "--envs and --workers must be 1 or more"),
        (["--max-plies", "0"], "--max-plies must be 1 or more"),
    ],
    ids=["unwritable", "no-envs", "no-plies"],
)
def test_faults_are_reported_on_stderr(args, message):
    result = run("collect.py", *args)
    assert result.returncode == 2
    assert message in result.stderr and result.stdout == ""
