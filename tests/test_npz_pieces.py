"""examples/npz_pieces.py: an .npz put together from pieces compressed apart, checked against
zlib's own CRC, numpy's reader and Python's ZIP reader."""

import io
import random
import zipfile
import zlib

import npz_pieces
import numpy as np
import pytest
from npz_pieces import Member


@pytest.mark.parametrize(
    "first, second", [(0, 1), (1, 1), (3, 1000), (1000, 3), (70_000, 1 << 20), (5, 0), (0, 0)]
)
def test_crc_combine_is_the_crc_of_the_whole(first, second):
    rng = random.Random(first * 31 + second)
    a, b = rng.randbytes(first), rng.randbytes(second)
    assert npz_pieces.crc32_combine(zlib.crc32(a), zlib.crc32(b), len(b)) == zlib.crc32(a + b)


def pieces_of(raw, cuts):
    bounds = [0, *cuts, len(raw)]
    return [npz_pieces.compress(raw[i:j]) for i, j in zip(bounds, bounds[1:])]


def npz_bytes(members):
    out = io.BytesIO()
    npz_pieces.write_npz(out, members)
    return out.getvalue()


ARRAYS = {
    "counts": np.arange(50_000, dtype=np.int32) % 97,
    "texts": np.array([f"row {i}" * (i % 4) for i in range(3_000)], dtype="<U20"),
    "planes": np.random.default_rng(1).integers(0, 256, size=(700, 12, 8), dtype=np.uint8),
    "empty": np.zeros((0, 12, 8), dtype=np.uint8),
}


def test_pieces_cut_anywhere_make_a_file_numpy_and_zipfile_read():
    members = []
    for name, array in ARRAYS.items():
        raw = array.tobytes()
        cuts = sorted(random.Random(name).sample(range(1, len(raw)), 5)) if raw else []
        members.append(Member(name, array.dtype, array.shape, pieces_of(raw, cuts)))
    data = npz_bytes(members)
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        assert archive.testzip() is None  # every member's CRC holds
        assert [info.filename for info in archive.infolist()] == [f"{n}.npy" for n in ARRAYS]
    with np.load(io.BytesIO(data), allow_pickle=False) as loaded:
        for name, array in ARRAYS.items():
            assert loaded[name].dtype == array.dtype
            np.testing.assert_array_equal(loaded[name], array)


def test_the_bytes_depend_on_the_cuts_not_on_how_pieces_were_joined():
    raw = ARRAYS["counts"].tobytes()
    pieces = pieces_of(raw, [1000, 50_000, 50_001, 120_000])
    regrouped = [npz_pieces.join(pieces[:2]), npz_pieces.join(pieces[2:])]
    files = [
        npz_bytes([Member("counts", np.dtype(np.int32), (50_000,), group)])
        for group in (pieces, regrouped, [npz_pieces.join(pieces)])
    ]
    assert files[0] == files[1] == files[2]


def test_pieces_that_do_not_fill_the_shape_are_refused():
    piece = npz_pieces.compress(bytes(12))
    with pytest.raises(ValueError, match="x: 12 bytes for shape \\(4,\\) of int64, expected 32"):
        npz_bytes([Member("x", np.dtype(np.int64), (4,), [piece])])
