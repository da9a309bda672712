"""zelto_rl.shards' writer and reader: each codec round trip, the bytes fixed by the arrays,
files written whole or not at all, and the background writer's errors."""

import io
import os

import numpy as np
import pytest
from zelto_rl.shards import (
    CODECS,
    ShardWriter,
    npz_bytes,
    read_shard,
    shard_name,
    write_atomic,
    write_shard,
)


@pytest.fixture
def arrays():
    rng = np.random.default_rng(3)
    return {
        "masks": np.packbits(rng.random((3, 4, 4672)) < 0.01, axis=-1),
        "planes": np.packbits(rng.random((3, 4, 768)) < 0.1, axis=-1),
        "actions": rng.integers(0, 4672, (3, 4)).astype(np.int16),
        "terminated": np.packbits(rng.random((3, 4)) < 0.5, axis=-1),
        "empty": np.zeros((0, 4), np.float32),
        "scalar": np.array(7, dtype=np.int64),
    }


@pytest.mark.parametrize("codec", CODECS)
def test_each_codec_round_trips(tmp_path, arrays, codec):
    path = tmp_path / shard_name(5, codec)
    write_shard(path, arrays, codec)
    back = read_shard(path)
    assert list(back) == list(arrays)
    for name, array in arrays.items():
        assert back[name].dtype == array.dtype and np.array_equal(back[name], array)
    assert path.read_bytes() == npz_bytes(arrays, codec)
    unpacked = read_shard(path, unpack=True)
    assert unpacked["masks"].dtype == np.int8 and unpacked["masks"].shape == (3, 4, 4672)
    assert unpacked["planes"].shape == (3, 4, 12, 8, 8) and unpacked["planes"].dtype == bool
    assert unpacked["terminated"].shape == (3, 4)
    assert np.array_equal(np.packbits(unpacked["masks"], axis=-1), arrays["masks"])
    if codec != "zstd":
        with np.load(path) as plain:
            assert np.array_equal(plain["masks"], arrays["masks"])


def test_mask_indices_unpack_to_step_masks(tmp_path):
    """Counts and indices, row after row, with empty rows and both ends of the range."""
    counts = np.array([[2, 0], [0, 0], [1, 3]], np.uint8)
    indices = np.array([5, 4671, 0, 1, 2, 4671], np.int16)
    write_shard(tmp_path / "s.npz", {"mask_counts": counts, "mask_indices": indices})
    unpacked = read_shard(tmp_path / "s.npz", unpack=True)
    assert list(unpacked) == ["masks"]
    masks = unpacked["masks"]
    assert masks.shape == (3, 2, 4672) and masks.dtype == np.int8
    assert [list(np.flatnonzero(row)) for row in masks.reshape(6, -1)] == [
        [5, 4671],
        [],
        [],
        [],
        [0],
        [1, 2, 4671],
    ]


def test_names_and_bytes_are_fixed(arrays):
    assert shard_name(12, "zstd") == "shard-000012.npz.zst"
    assert shard_name(12, "deflate") == shard_name(12) == "shard-000012.npz"
    # The same arrays, any memory layout: the same file.
    again = {name: np.array(array, order="F") for name, array in arrays.items()}
    assert npz_bytes(again, "zstd") == npz_bytes(arrays, "zstd")
    buffer = io.BytesIO(npz_bytes(arrays, "none"))
    with np.load(buffer) as plain:
        assert plain.files == [*arrays]


def test_a_failed_write_leaves_the_earlier_file(tmp_path):
    path = tmp_path / "shard-000000.npz"
    path.write_bytes(b"earlier")

    def fail(file):
        file.write(b"half")
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        write_atomic(path, fail)
    assert path.read_bytes() == b"earlier"
    assert os.listdir(tmp_path) == ["shard-000000.npz"]


def test_the_writer_thread_reports_its_error(tmp_path, arrays):
    with ShardWriter("none") as writer:
        writer.write(tmp_path / "a.npz", arrays)
        writer.write(tmp_path / "b.npz", arrays)
    assert read_shard(tmp_path / "b.npz").keys() == arrays.keys()
    writer = ShardWriter("zstd")
    writer.write(tmp_path / "missing" / "c.npz.zst", arrays)
    with pytest.raises(FileNotFoundError):
        writer.close()
    writer.close()  # the error is raised once
    with pytest.raises(ValueError, match="codec must be one of 'zstd', 'none', 'deflate'"):
        ShardWriter("lz4")
