"""Reading shards back: any codec of the writer, told by the file's first bytes, and the
bit-packed arrays unpacked on request."""

from __future__ import annotations

import io
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

from zelto_rl import ACTION_COUNT
from zelto_rl._shard_writer import ZSTD_HINT

ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"
PLANE_CELLS = 12 * 8 * 8
# The arrays kept a bit a value, and what each unpacks to.
FLAG_ARRAYS = ("terminated", "truncated", "restarted")


def _unpack(arrays: dict[str, npt.NDArray[Any]]) -> dict[str, npt.NDArray[Any]]:
    out = dict(arrays)
    masks = arrays.get("masks")
    if masks is not None and masks.dtype == np.uint8 and masks.shape[-1:] == (ACTION_COUNT // 8,):
        out["masks"] = np.unpackbits(masks, axis=-1).view(np.int8)
    planes = arrays.get("planes")
    if planes is not None and planes.dtype == np.uint8 and planes.shape[-1:] == (PLANE_CELLS // 8,):
        unpacked = np.unpackbits(planes, axis=-1).view(bool)
        out["planes"] = unpacked.reshape(*planes.shape[:-1], 12, 8, 8)
    counts, indices = arrays.get("mask_counts"), arrays.get("mask_indices")
    if counts is not None and indices is not None:
        dense = np.zeros((counts.size, ACTION_COUNT), np.int8)
        dense[np.repeat(np.arange(counts.size), counts.reshape(-1)), indices] = 1
        out["masks"] = dense.reshape(*counts.shape, ACTION_COUNT)
        del out["mask_counts"], out["mask_indices"]
    actions = arrays.get("actions")
    for name in FLAG_ARRAYS:
        flags = arrays.get(name)
        if flags is not None and actions is not None and actions.ndim == flags.ndim == 2:
            count = actions.shape[1]
            out[name] = np.unpackbits(flags, axis=-1, count=count).view(bool)
    return out


def read_shard(path: str | Path, *, unpack: bool = False) -> dict[str, npt.NDArray[Any]]:
    """The arrays of a shard written with any codec (zstd, none, deflate), by name.

    unpack: the packed arrays as their values: the masks, "masks" (..., 584) uint8 bit-packed
    or "mask_counts" (...) with "mask_indices" (the legal actions, row after row), become
    "masks" (..., 4672) int8 (step()'s masks); "planes" (..., 96) uint8 becomes (..., 12, 8,
    8) bool, and the end flags (S, E / 8) of a rollout shard (S, E) bool.
    """
    with open(path, "rb") as file:
        data = file.read()
    if data[:4] == ZSTD_MAGIC:
        try:
            import zstandard  # type: ignore[import-not-found, unused-ignore]
        except ImportError:
            raise ImportError(ZSTD_HINT) from None
        data = zstandard.ZstdDecompressor().stream_reader(io.BytesIO(data)).read()
    with np.load(io.BytesIO(data), allow_pickle=False) as archive:
        arrays = {name: archive[name] for name in archive.files}
    return _unpack(arrays) if unpack else arrays
