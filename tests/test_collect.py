"""examples/collect.py, run as a user runs it: shards byte for byte the same for any number of
workers, rows that decode to legal play, and the faults it reports."""

import numpy as np
import pytest
from example_runs import run
from zelto_rl import ACTION_COUNT, Game
from zelto_rl.shards import read_shard

FLAGS = ("terminated", "truncated", "restarted")
ARGS = ["--shards", 3, "--envs", 5, "--steps", 40, "--seed", 11, "--max-plies", 30]


def collected(tmp_path, workers, codec="zstd"):
    out = tmp_path / f"w{workers}-{codec}"
    result = run("collect.py", *ARGS, "--workers", workers, "--codec", codec, "--out", out)
    assert result.returncode == 0, result.stderr
    assert "wrote 3 shards of 5 x 40 steps" in result.stdout
    return {path.name: path.read_bytes() for path in sorted(out.iterdir())}


def test_shards_are_the_same_for_any_number_of_workers(tmp_path):
    one = collected(tmp_path, 1)
    assert list(one) == ["shard-000000.npz.zst", "shard-000001.npz.zst", "shard-000002.npz.zst"]
    assert collected(tmp_path, 3) == one
    assert collected(tmp_path, 2) == one
    assert one["shard-000000.npz.zst"] != one["shard-000001.npz.zst"]


def test_every_codec_holds_the_same_arrays(tmp_path):
    """zstd, none and deflate: the same arrays through read_shard; the last two are .npz files
    that numpy.load reads as they are."""
    collected(tmp_path, 1, "zstd")
    expected = read_shard(tmp_path / "w1-zstd" / "shard-000002.npz.zst")
    assert set(expected) == {"planes", "mask_counts", "mask_indices", "actions", "rewards", *FLAGS}
    for codec in ("none", "deflate"):
        collected(tmp_path, 1, codec)
        path = tmp_path / f"w1-{codec}" / "shard-000002.npz"
        with np.load(path) as plain:
            for name, array in expected.items():
                assert np.array_equal(plain[name], array), (codec, name)
                assert plain[name].dtype == array.dtype


def test_rows_replay_as_games(tmp_path):
    """Each environment's actions, replayed on a Game, give the planes, masks and ends stored."""
    collected(tmp_path, 1)
    path = tmp_path / "w1-zstd" / "shard-000001.npz.zst"
    shard = read_shard(path, unpack=True)
    packed = read_shard(path)
    planes, masks, flags = shard["planes"], shard["masks"], shard
    assert planes.shape == (40, 5, 12, 8, 8) and masks.shape == (40, 5, ACTION_COUNT)
    assert packed["mask_counts"].shape == (40, 5)
    assert packed["mask_counts"].sum() == len(packed["mask_indices"]) == masks.sum()
    assert np.array_equal(
        np.unpackbits(packed["terminated"], axis=-1, count=5), flags["terminated"]
    )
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
