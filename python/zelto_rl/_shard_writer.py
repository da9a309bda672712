"""Writing shards: a dict of arrays as one .npz file, compressed with a codec, written atomically,
optionally on a background thread while the caller makes the next one.

The codecs (`CODECS`):

- "zstd" (the default): the .npz, its members stored, compressed whole as one zstd frame
  (level 1) into `NAME.npz.zst`; `zstd -d` gives back the plain .npz. Needs `zstandard`
  (`pip install zelto_chess[zstd]`).
- "none": the .npz with its members stored, `NAME.npz`: the fastest to write and to read,
  and the largest.
- "deflate": the .npz with its members deflated (zlib level 1), `NAME.npz`: what any .npz
  reader takes, and the slowest to write.

The same arrays give the same bytes under each codec (the members carry a fixed time stamp),
so a set of shards made by any number of workers is byte for byte the same.
"""

from __future__ import annotations

import os
import tempfile
import threading
import zipfile
from collections.abc import Callable, Mapping
from pathlib import Path
from typing import IO, Any, Literal, TypeAlias

import numpy as np
import numpy.typing as npt

_Codec: TypeAlias = Literal["zstd"] | Literal["none"] | Literal["deflate"]
CODECS: tuple[_Codec, ...] = ("zstd", "none", "deflate")
DEFAULT_CODEC: _Codec = "zstd"
ZSTD_LEVEL = 1
DEFLATE_LEVEL = 1
ZSTD_HINT = "zstd shards need the zstandard package: pip install zelto_chess[zstd]"

Arrays: TypeAlias = Mapping[str, npt.NDArray[Any]]


def shard_name(index: int, codec: _Codec = "none") -> str:
    """The file name of shard `index`: `shard-000000.npz`, with `.zst` after it for zstd."""
    return f"shard-{index:06d}.npz" + (".zst" if codec == "zstd" else "")


def check_codec(codec: str) -> None:
    """ValueError for a name that is no codec, ImportError when zstd's package is missing."""
    if codec not in CODECS:
        raise ValueError(f"codec must be one of {', '.join(map(repr, CODECS))}, not {codec!r}")
    if codec == "zstd":
        try:
            import zstandard  # noqa: F401  # type: ignore[import-not-found, unused-ignore]
        except ImportError:
            raise ImportError(ZSTD_HINT) from None


class _Counted:
    """A write-only stream that counts what it is given (zipfile asks where it stands) and
    hands it on, compressed by `compress` when there is one."""

    def __init__(self, file: IO[bytes], compress: Any = None) -> None:
        self.file = file
        self.compress = compress
        self.position = 0

    def write(self, data: Any) -> int:
        size = memoryview(data).nbytes
        self.position += size
        self.file.write(self.compress.compress(data) if self.compress else data)
        return size

    def tell(self) -> int:
        return self.position

    def flush(self) -> None:
        pass


def _write_members(file: IO[bytes], arrays: Arrays, compression: int, level: int | None) -> None:
    with zipfile.ZipFile(file, "w", compression=compression, compresslevel=level) as archive:
        for name, array in arrays.items():
            info = zipfile.ZipInfo(f"{name}.npy", date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = compression
            contiguous = np.asarray(array, order="C")
            with archive.open(info, "w", force_zip64=True) as member:
                header = np.lib.format.header_data_from_array_1_0(contiguous)
                np.lib.format.write_array_header_1_0(member, header)
                if contiguous.size:
                    # The array's own memory, not a copy of it.
                    member.write(contiguous.reshape(-1).view(np.uint8).data)


def write_npz(file: IO[bytes], arrays: Arrays, codec: _Codec = "none") -> None:
    """The arrays as one .npz that numpy.load reads (for "zstd", once decompressed): the same
    bytes for the same arrays (numpy's savez stamps each member with the time)."""
    if codec == "zstd":
        import zstandard  # type: ignore[import-not-found, unused-ignore]

        compressor = zstandard.ZstdCompressor(level=ZSTD_LEVEL).compressobj()
        _write_members(_Counted(file, compressor), arrays, zipfile.ZIP_STORED, None)  # type: ignore[arg-type]
        file.write(compressor.flush())
    elif codec == "deflate":
        _write_members(file, arrays, zipfile.ZIP_DEFLATED, DEFLATE_LEVEL)
    elif codec == "none":
        _write_members(file, arrays, zipfile.ZIP_STORED, None)
    else:
        check_codec(codec)


def npz_bytes(arrays: Arrays, codec: _Codec = "none") -> bytes:
    """The bytes of the file write_npz writes, for a worker that does not share the disk."""
    import io

    buffer = io.BytesIO()
    write_npz(buffer, arrays, codec)
    return buffer.getvalue()


def current_umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def write_atomic(path: Path, write: Callable[[IO[bytes]], None] | bytes) -> None:
    """The file at `path`, written whole or not at all: into a temporary file in the same
    folder (by `write`, or the bytes given), then renamed over `path`; the temporary file is
    removed when anything fails, an interrupt included."""
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".part")
    try:
        with os.fdopen(handle, "wb") as file:
            if isinstance(write, bytes):
                file.write(write)
            else:
                write(file)
        os.chmod(temporary, 0o666 & ~current_umask())
        os.replace(temporary, path)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise


def write_shard(path: Path, arrays: Arrays | bytes, codec: _Codec = "none") -> None:
    """Writes the shard (its arrays, or the bytes of its file) atomically (write_atomic)."""
    if isinstance(arrays, bytes):
        write_atomic(path, arrays)
    else:
        write_atomic(path, lambda file: write_npz(file, arrays, codec))


class ShardWriter:
    """Writes shards on a thread of its own, one at a time, in the order given.

    `write(path, arrays)` returns at once when the thread is free, else once it has finished
    the shard before (so at most one shard is being written while the caller goes on); the
    arrays must stay as they are until the next call to write() or close() returns. An error
    of the thread is raised by the next write() or by close(), which waits for the last shard.
    Use it as a context manager: leaving the block closes it.
    """

    def __init__(self, codec: _Codec = DEFAULT_CODEC) -> None:
        check_codec(codec)
        self.codec = codec
        self._thread: threading.Thread | None = None
        self._error: BaseException | None = None

    def _run(self, path: Path, arrays: Arrays) -> None:
        try:
            write_shard(path, arrays, self.codec)
        except BaseException as error:
            self._error = error

    def wait(self) -> None:
        """Waits for the shard being written, and raises its error if it failed."""
        if self._thread is not None:
            self._thread.join()
            self._thread = None
        if self._error is not None:
            error, self._error = self._error, None
            raise error

    def write(self, path: Path, arrays: Arrays) -> None:
        self.wait()
        self._thread = threading.Thread(target=self._run, args=(path, arrays), daemon=True)
        self._thread.start()

    def close(self) -> None:
        self.wait()

    def __enter__(self) -> ShardWriter:
        return self

    def __exit__(self, *exc_info: object) -> None:
        if exc_info[0] is None:
            self.close()
            return
        # Leaving on an error: the shard under way is finished (or removed), its own error
        # giving way to the one that ends the block.
        try:
            self.close()
        except BaseException:
            pass
