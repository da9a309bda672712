"""An .npz file put together from arrays that were compressed piece by piece, elsewhere.

A self-play run makes its rows in many processes. Compressing them is most of the cost of
writing the file, so each worker compresses its own rows into `Piece`s, and the process that
writes the file only joins bytes:

    piece = compress(rows.tobytes())         # in a worker: raw deflate, ends on a byte boundary
    whole = join([first, second, ...])       # anywhere: the bytes in order, their CRC combined
    write_npz(file, [Member("x", dtype, (n, ...), [whole])])

A piece is a deflate stream cut with a sync flush: a run of complete blocks with no final one,
which refers to no byte before its own start. Pieces laid end to end therefore form one valid
stream, and `write_npz` closes it with an empty final block. The member's CRC-32 is combined
from the pieces' CRCs and lengths (zlib's method, here in Python, since the zlib module does
not expose it), so the rows themselves never travel.

The file is a ZIP archive with Zip64 sizes, one stored `.npy` file per member, deflated, with a
fixed timestamp: the same pieces give the same bytes, and `np.load` reads it as any `.npz`.
The bytes depend on where the pieces were cut, not on which process made them or how pieces
were joined on the way.
"""

from __future__ import annotations

import io
import struct
import zlib
from collections.abc import Sequence
from dataclasses import dataclass
from typing import IO

import numpy as np

LEVEL = 1  # zlib's fastest: most of the size of level 6 for a quarter of its time on these rows
_FINAL_BLOCK = b"\x03\x00"  # an empty final block with fixed codes: the end of the stream


@dataclass(frozen=True)
class Piece:
    """A piece of one member's bytes: its deflate blocks, the CRC-32 and length of the bytes."""

    data: bytes
    crc: int
    size: int


EMPTY = Piece(b"", 0, 0)


def compress(raw: bytes, level: int = LEVEL) -> Piece:
    """The bytes as a piece of a deflate stream that later pieces may follow."""
    if not raw:
        return EMPTY
    compressor = zlib.compressobj(level, zlib.DEFLATED, -zlib.MAX_WBITS)
    data = compressor.compress(raw) + compressor.flush(zlib.Z_SYNC_FLUSH)
    return Piece(data, zlib.crc32(raw), len(raw))


# CRC-32 arithmetic: polynomials over GF(2) modulo the CRC's, in its bit-reflected form (the
# highest bit is x^0).
_POLYNOMIAL = 0xEDB88320
_ONE = 1 << 31


def _multiply(a: int, b: int) -> int:
    """a times b modulo the CRC polynomial."""
    product = 0
    bit = _ONE
    while a:
        if a & bit:
            product ^= b
            a ^= bit
        bit >>= 1
        b = (b >> 1) ^ _POLYNOMIAL if b & 1 else b >> 1
    return product


# x^(2^k) modulo the polynomial, for k = 0 to 63.
_POWERS = [_ONE >> 1]
for _ in range(63):
    _POWERS.append(_multiply(_POWERS[-1], _POWERS[-1]))

# Multiplying by a fixed polynomial is linear over the bits of the other factor, so it is four
# lookups in tables of the products of every byte value: one set per power of _POWERS, built
# when first needed.
_BYTE_TABLES: dict[int, list[list[int]]] = {}


def _byte_tables(k: int) -> list[list[int]]:
    tables = _BYTE_TABLES.get(k)
    if tables is None:
        tables = []
        for byte in range(4):
            basis = [_multiply(_POWERS[k], 1 << (8 * byte + bit)) for bit in range(8)]
            table = [0] * 256
            for value in range(1, 256):
                lowest = (value & -value).bit_length() - 1
                table[value] = table[value & (value - 1)] ^ basis[lowest]
            tables.append(table)
        _BYTE_TABLES[k] = tables
    return tables


def crc32_combine(first: int, second: int, second_size: int) -> int:
    """The CRC-32 of A + B from the CRC of A, the CRC of B and the length of B.

    The CRC of A is carried over B's length in zero bytes, x^(8 * length) times over, one
    power x^(2^k) per set bit of 8 * length, and B's CRC is added.
    """
    value = first
    count = second_size
    k = 3
    while count:
        if count & 1:
            t = _byte_tables(k)
            value = (
                t[0][value & 255]
                ^ t[1][value >> 8 & 255]
                ^ t[2][value >> 16 & 255]
                ^ t[3][value >> 24]
            )
        count >>= 1
        k += 1
    return value ^ second


def _combined(pieces: Sequence[Piece]) -> tuple[int, int]:
    """The CRC-32 and length of the pieces' bytes laid end to end."""
    crc = size = 0
    for piece in pieces:
        if piece.size:
            crc = crc32_combine(crc, piece.crc, piece.size) if size else piece.crc
            size += piece.size
    return crc, size


def join(pieces: Sequence[Piece]) -> Piece:
    """The pieces one after the other, as one piece."""
    crc, size = _combined(pieces)
    return Piece(b"".join(piece.data for piece in pieces), crc, size)


@dataclass(frozen=True)
class Member:
    """One array of the file: its name (without .npy), dtype, shape and compressed bytes."""

    name: str
    dtype: np.dtype
    shape: tuple[int, ...]
    pieces: Sequence[Piece]


def npy_header(dtype: np.dtype, shape: tuple[int, ...]) -> bytes:
    """What np.save writes before a C-ordered array's bytes."""
    header = {"descr": np.lib.format.dtype_to_descr(dtype), "fortran_order": False, "shape": shape}
    out = io.BytesIO()
    np.lib.format.write_array_header_1_0(out, header)
    return out.getvalue()


_DOS_DATE = (1 << 5) | 1  # 1980-01-01, the earliest a ZIP date can be; time 00:00:00
_VERSION = 45  # the ZIP version that brings Zip64
_UNKNOWN = 0xFFFFFFFF  # a 32-bit field whose value is in the Zip64 extra field


def write_npz(file: IO[bytes], members: Sequence[Member]) -> None:
    """The members as a deflated .npz, each with its .npy header in front of its pieces; the
    pieces are written as they are, never joined in memory."""
    directory = []
    offset = 0
    for member in members:
        expected = int(np.prod(member.shape, dtype=np.int64)) * member.dtype.itemsize
        got = sum(piece.size for piece in member.pieces)
        if got != expected:
            raise ValueError(
                f"{member.name}: {got} bytes for shape {member.shape} of "
                f"{member.dtype}, expected {expected}"
            )
        pieces = [compress(npy_header(member.dtype, member.shape)), *member.pieces]
        crc, size = _combined(pieces)
        compressed = sum(len(piece.data) for piece in pieces) + len(_FINAL_BLOCK)
        name = f"{member.name}.npy".encode("ascii")
        sizes = struct.pack("<HHQQ", 1, 16, size, compressed)
        file.write(
            struct.pack(
                "<IHHHHHIIIHH",
                0x04034B50,
                _VERSION,
                0,
                8,
                0,
                _DOS_DATE,
                crc,
                _UNKNOWN,
                _UNKNOWN,
                len(name),
                len(sizes),
            )
        )
        file.write(name + sizes)
        for piece in pieces:
            file.write(piece.data)
        file.write(_FINAL_BLOCK)
        directory.append((name, crc, size, compressed, offset))
        offset += 30 + len(name) + len(sizes) + compressed
    start = offset
    for name, crc, size, compressed, at in directory:
        extra = struct.pack("<HHQQQ", 1, 24, size, compressed, at)
        file.write(
            struct.pack(
                "<IHHHHHHIIIHHHHHII",
                0x02014B50,
                _VERSION,
                _VERSION,
                0,
                8,
                0,
                _DOS_DATE,
                crc,
                _UNKNOWN,
                _UNKNOWN,
                len(name),
                len(extra),
                0,
                0,
                0,
                0,
                _UNKNOWN,
            )
        )
        file.write(name + extra)
        offset += 46 + len(name) + len(extra)
    count = len(directory)
    file.write(
        struct.pack(
            "<IQHHIIQQQQ",
            0x06064B50,
            44,
            _VERSION,
            _VERSION,
            0,
            0,
            count,
            count,
            offset - start,
            start,
        )
    )
    file.write(struct.pack("<IIQI", 0x07064B50, 0, offset, 1))
    file.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, _UNKNOWN, _UNKNOWN, 0))
