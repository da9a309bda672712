"""Reading PGN text: `read_pgn` streams the games of a file, a file object or bytes.

    for game in read_pgn("games.pgn.zst"):
        game.headers["White"], game.moves[:4], game.result, game.errors

The text is read in chunks and the games come out one by one, so memory stays flat on a file
of any size. Python opens and decompresses the file (by suffix: `.gz`, `.bz2`, and `.zst`
with the `zstandard` package, `pip install zelto_chess[zstd]`) and turns other encodings into
UTF-8; the native reader splits the lines, reads the tags, tokens and SAN moves and plays
them, and makes one `PgnGame` per game.

The games are read as python-chess's `chess.pgn.read_game` reads a file opened in text mode:
the same main line, headers and result, with comments, variations, NAGs, `%clk`/`%eval`
annotations, escape lines (`%` at a line start), a byte-order mark, CRLF line ends and
Latin-1 text (`encoding="latin-1"`) handled alike; a FEN header sets the start position.
A Chess960 game (a Variant header "Chess960", "Chess 960", "Fischerandom", "Fischerrandom" or
"Fischer Random" in any case, or a FEN header whose castling rights standard chess cannot have)
is played as Game(fen, chess960=True) plays it, its castling moves the king's move onto its
rook's square ("e1h1"). A broken game never ends the stream: what could not be read is in its
`errors`, and the reader goes on at the next game. Where the two differ: a null move ("--")
ends the reading of the game's moves (python-chess plays it), a variant other than standard
chess or Chess960 has its moves passed over, and a tag line with text that is no tag pair is
reported in `errors` (python-chess passes over it in silence).
"""

from __future__ import annotations

import bz2
import codecs
import gzip
import os
from collections.abc import Callable, Iterable, Iterator
from typing import IO, Protocol, Union

from zelto_rl._native import PgnGame, PgnReader

__all__ = ["PgnGame", "read_pgn", "open_pgn", "ZSTD_HINT"]

CHUNK_BYTES = 1 << 20

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, IO[bytes], IO[str]]

ZSTD_HINT = "reading .zst files needs the zstandard package: pip install zelto_chess[zstd]"


class _Stream(Protocol):
    def read(self, size: int, /) -> bytes: ...

    def close(self) -> None: ...


class RawFile:
    """A binary stream of a PGN file, decompressed by its suffix, and the compressed bytes
    read so far (for progress)."""

    def __init__(self, path: str) -> None:
        self.raw = open(path, "rb")
        try:
            self.stream = _decompressing(path, self.raw)
        except BaseException:
            self.raw.close()
            raise

    def read(self, size: int) -> bytes:
        return self.stream.read(size)

    def position(self) -> int:
        return self.raw.tell()

    def close(self) -> None:
        try:
            if self.stream is not self.raw:
                self.stream.close()
        finally:
            self.raw.close()


def _decompressing(path: str, raw: IO[bytes]) -> _Stream:
    lower = path.lower()
    if lower.endswith(".gz"):
        return gzip.GzipFile(fileobj=raw, mode="rb")
    if lower.endswith(".bz2"):
        return bz2.BZ2File(raw, mode="rb")
    if lower.endswith(".zst"):
        try:
            import zstandard  # type: ignore[import-not-found, unused-ignore]  # optional
        except ImportError:
            raise ModuleNotFoundError(ZSTD_HINT) from None
        reader: _Stream = zstandard.ZstdDecompressor().stream_reader(raw, closefd=False)
        return reader
    return raw


def open_pgn(path: str | os.PathLike[str]) -> RawFile:
    """The file at `path` as a binary stream, decompressed by its suffix."""
    return RawFile(os.fspath(path))


def utf8_chunks(read: Callable[[int], bytes | str], encoding: str) -> Iterator[bytes]:
    """The text of a binary or text stream as UTF-8 chunks: bytes in UTF-8 as they are, other
    encodings decoded (undecodable bytes replaced), str encoded."""
    decoder = None
    if codecs.lookup(encoding).name != "utf-8":
        decoder = codecs.getincrementaldecoder(encoding)(errors="replace")
    while True:
        chunk = read(CHUNK_BYTES)
        if isinstance(chunk, str):
            if not chunk:
                return
            yield chunk.encode("utf-8", "surrogatepass")
            continue
        if not isinstance(chunk, (bytes, bytearray)):
            raise TypeError(
                f"read_pgn(): the file's read() gave {type(chunk).__name__}, not bytes or str"
            )
        if decoder is None:
            if not chunk:
                return
            yield bytes(chunk)
            continue
        text = decoder.decode(chunk, final=not chunk)
        if text:
            yield text.encode("utf-8", "surrogatepass")
        if not chunk:
            return


def _memory_reader(data: bytes | bytearray | memoryview) -> Callable[[int], bytes]:
    view = memoryview(data).cast("B")
    position = 0

    def read(size: int) -> bytes:
        nonlocal position
        chunk = bytes(view[position : position + size])
        position += len(chunk)
        return chunk

    return read


def _check_encoding(encoding: object) -> str:
    if not isinstance(encoding, str):
        raise TypeError(
            f"read_pgn() argument 'encoding' must be str, not {type(encoding).__name__}"
        )
    try:
        codecs.lookup(encoding)
    except LookupError:
        raise ValueError(f"read_pgn(): unknown encoding {encoding!r}") from None
    return encoding


def read_pgn(source: Source, *, encoding: str = "utf-8") -> Iterator[PgnGame]:
    """The games of a PGN text, one `PgnGame` (headers, moves, result, errors, line) each.

    `source` is a path (str or os.PathLike; `.gz`, `.bz2` and `.zst` are decompressed), a
    file object opened in binary or text mode, or the text as bytes. `encoding` is that of
    the bytes (a text file object is read as it decodes). A missing file raises at the call;
    a game that cannot be read is reported in its `errors` and the games after it follow.
    """
    encoding = _check_encoding(encoding)
    close: Callable[[], None] = lambda: None  # noqa: E731
    if isinstance(source, (str, os.PathLike)):
        opened = open_pgn(source)
        read: Callable[[int], bytes | str] = opened.read
        close = opened.close
    elif isinstance(source, (bytes, bytearray, memoryview)):
        read = _memory_reader(source)
    elif callable(getattr(source, "read", None)):
        read = source.read
    else:
        raise TypeError(
            f"read_pgn() argument 'source' must be a path, a file object or bytes, "
            f"not {type(source).__name__}"
        )
    return _games(utf8_chunks(read, encoding), close)


def _games(chunks: Iterable[bytes], close: Callable[[], None]) -> Iterator[PgnGame]:
    reader = PgnReader()
    try:
        for chunk in chunks:
            yield from reader.feed(chunk)
        yield from reader.close()
    finally:
        close()
