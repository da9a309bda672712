"""zelto_rl.read_pgn against python-chess's chess.pgn.read_game on real games, on every kind
of source, and on broken input."""

import bz2
import gzip
import io
import logging
import random

import chess
import chess.pgn
import pgn_corpus
import pytest
import zelto_rl
from zelto_rl import read_pgn
from zelto_rl._native import PgnReader, PgnSplitter

ROSTER_DEFAULTS = dict(chess.pgn.Game().headers)
TAG_NOTE = "text that is no tag pair passed over"


def theirs(path):
    """Every game of a file as python-chess reads it, the file opened in text mode."""
    logging.disable(logging.CRITICAL)  # it logs each error it records
    try:
        with open(path, encoding="utf-8") as handle:
            return list(iter(lambda: chess.pgn.read_game(handle), None))
    finally:
        logging.disable(logging.NOTSET)


def difference(ours, peer):
    """What differs between our game and python-chess's, or None."""
    moves = [move.uci() for move in peer.mainline_moves()]
    if ours.moves != moves:
        return f"moves {ours.moves} != {moves}"
    if ours.result != peer.headers["Result"]:
        return f"result {ours.result!r} != {peer.headers['Result']!r}"
    expected = {
        key: value
        for key, value in peer.headers.items()
        if key in ours.headers or ROSTER_DEFAULTS.get(key) != value
    }
    if {key: value for key, value in ours.headers.items() if key != "Result"} != {
        key: value for key, value in expected.items() if key != "Result"
    }:
        return f"headers {ours.headers} != {dict(peer.headers)}"
    errors = [error for error in ours.errors if TAG_NOTE not in error]
    if len(errors) != len(peer.errors):
        return f"errors {ours.errors} != {peer.errors}"
    return None


def plays_another_variant(game):
    variant = game.headers.get("Variant", "").lower()
    if game.headers.is_chess960():
        return False
    return variant not in ("", "standard", "chess") and not variant.startswith("wild/")


def corpus(make):
    missing = pgn_corpus.Missing()
    found = make(missing)
    if not found:
        pytest.skip(missing.why)
    return found if isinstance(found, list) else [found]


@pytest.fixture(scope="module", params=["stockfish", "eco", "python-chess"])
def corpus_files(request):
    return corpus(
        {
            "stockfish": lambda missing: pgn_corpus.stockfish_games(200, missing=missing),
            "eco": pgn_corpus.eco_pgn,
            "python-chess": pgn_corpus.python_chess_texts,
        }[request.param]
    )


def test_every_game_of_the_corpora_reads_as_python_chess_reads_it(corpus_files):
    compared = 0
    for path in corpus_files:
        ours, peer = list(read_pgn(path)), theirs(path)
        assert len(ours) == len(peer), path
        for game, expected in zip(ours, peer):
            if plays_another_variant(expected):
                assert game.moves == [] and "is not supported" in game.errors[0]
                continue
            assert difference(game, expected) is None, f"{path}, line {game.line}"
            compared += 1
    assert compared > 50


GAME = """[Event "F\u00e9d\u00e9ration"]
[White "A"]
[Black "B"]
[Result "0-1"]

1. f3 e5 2. g4 Qh4# 0-1

[Event "Two"]

1. e4 { [%clk 0:03:00] [%eval 0.3] } e5 $1 (1... c5 2. Nf3) 2. Nf3 *
"""


def sources(tmp_path):
    data = GAME.encode("utf-8")
    plain = tmp_path / "games.pgn"
    plain.write_bytes(data)
    (tmp_path / "games.pgn.gz").write_bytes(gzip.compress(data))
    (tmp_path / "games.pgn.bz2").write_bytes(bz2.compress(data))
    made = {
        "str path": str(plain),
        "PathLike": plain,
        "bytes": data,
        "bytearray": bytearray(data),
        "memoryview": memoryview(data),
        "binary file": io.BytesIO(data),
        "text file": io.StringIO(GAME),
        ".gz": tmp_path / "games.pgn.gz",
        ".bz2": tmp_path / "games.pgn.bz2",
    }
    try:
        import zstandard
    except ImportError:
        pass
    else:
        (tmp_path / "games.pgn.zst").write_bytes(zstandard.ZstdCompressor().compress(data))
        made[".zst"] = tmp_path / "games.pgn.zst"
    return made


def test_every_kind_of_source_gives_the_same_games(tmp_path):
    expected = list(read_pgn(GAME.encode("utf-8")))
    assert [game.moves for game in expected] == [
        ["f2f3", "e7e5", "g2g4", "d8h4"],
        ["e2e4", "e7e5", "g1f3"],
    ]
    assert expected[0].headers["Event"] == "F\u00e9d\u00e9ration"
    assert [game.result for game in expected] == ["0-1", "*"]
    for name, source in sources(tmp_path).items():
        assert list(read_pgn(source)) == expected, name


def test_encodings_line_ends_and_byte_order_mark_read_alike(tmp_path):
    expected = list(read_pgn(GAME.encode("utf-8")))
    variants = {
        "latin-1": (GAME.encode("latin-1"), "latin-1"),
        "crlf": (GAME.replace("\n", "\r\n").encode("utf-8"), "utf-8"),
        "cr": (GAME.replace("\n", "\r").encode("utf-8"), "utf-8"),
        "bom": (b"\xef\xbb\xbf" + GAME.encode("utf-8"), "utf-8"),
        "utf-8-sig": (b"\xef\xbb\xbf" + GAME.encode("utf-8"), "utf-8-sig"),
    }
    for name, (data, encoding) in variants.items():
        path = tmp_path / f"{name}.pgn"
        path.write_bytes(data)
        got = list(read_pgn(path, encoding=encoding))
        assert [(g.headers, g.moves, g.result) for g in got] == [
            (g.headers, g.moves, g.result) for g in expected
        ], name
        peer = theirs(path) if encoding.startswith("utf-8") else None
        for game, other in zip(got, peer or []):
            assert difference(game, other) is None, name


def test_games_come_out_while_the_file_is_read():
    """The reader takes the text a chunk at a time: the first game is out before the rest of
    a long file has been read."""
    game = GAME.split('\n\n[Event "Two"]')[0] + "\n\n"

    class Endless(io.RawIOBase):
        reads = 0

        def readable(self):
            return True

        def readinto(self, buffer):
            self.reads += 1
            data = (game * (len(buffer) // len(game) + 1)).encode()[: len(buffer)]
            buffer[: len(data)] = data
            return len(data)

    source = Endless()
    games = read_pgn(io.BufferedReader(source))
    first = next(games)
    assert first.moves == ["f2f3", "e7e5", "g2g4", "d8h4"] and source.reads <= 2
    games.close()


@pytest.mark.parametrize(
    "text, moves, errors",
    [
        ("1. e4 e5 2. Ke3 Nc6 3. Nf3 *", ["e2e4", "e7e5"], ["line 1: illegal move 'Ke3'"]),
        ('[FEN "4k3/8/8/b7/8/2N5/8/4K1N1 w - - 0 1"]\n\n1. Ne2 Kd8 *', ["g1e2", "e8d8"], []),
        (
            "1. d4 d5 2. Nf3 Nf6 3. Nd2 *",
            ["d2d4", "d7d5", "g1f3", "g8f6"],
            ["line 1: ambiguous move 'Nd2' ("],
        ),
        ("1. e4 (1. Qh5 ( 1. d4 ) e5) e5 *", ["e2e4", "e7e5"], ["line 1: illegal move 'Qh5'"]),
        ("1. e4 e5 2. Nf3 -- 3. Bb5 *", ["e2e4", "e7e5", "g1f3"], ["line 1: null move '--'"]),
        (
            '[Event "x"] junk\n[Site y]\n\n1. d4 *',
            ["d2d4"],
            [
                "line 1: text that is no tag pair passed over: 'junk'",
                "line 2: text that is no tag pair passed over: '[Site y]'",
            ],
        ),
        (
            '[FEN "8/8/8/8/8/8/8/8 w - - 0 1"]\n\n1. e4 *',
            [],
            ["line 1: the FEN header '8/8/8/8/8/8/8/8 w - - 0 1' cannot be read"],
        ),
        (
            "1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7",
            ["e2e4", "e7e5", "d1h5", "b8c6", "f1c4", "g8f6", "h5f7"],
            [],
        ),
        ("\x00\xff\xfe garbage \x01 1. e4", ["e2e4"], []),
    ],
    ids=[
        "illegal",
        "ambiguous-but-pinned",
        "ambiguous",
        "illegal-in-variation",
        "null-move",
        "bad-tags",
        "bad-fen",
        "truncated",
        "junk",
    ],
)
def test_broken_games_are_reported_and_the_next_game_is_read(text, moves, errors):
    data = (text + "\n\n1. d4 d5 *\n").encode("latin-1")
    first, second = read_pgn(data)
    assert first.moves == moves
    assert len(first.errors) == len(errors)
    assert all(got.startswith(want) for got, want in zip(first.errors, errors)), first.errors
    assert (second.moves, second.errors, second.line) == (
        ["d2d4", "d7d5"],
        [],
        text.count("\n") + 3,
    )


def test_random_bytes_and_cuts_of_real_games_never_break_the_reader():
    rng = random.Random(5)
    text = (GAME * 3).encode("utf-8")
    for _ in range(300):
        cut = text[: rng.randrange(len(text))]
        noisy = bytearray(cut)
        for _ in range(rng.randrange(4)):
            noisy[rng.randrange(len(noisy) or 1) if noisy else 0 : 0] = bytes(
                rng.randrange(256) for _ in range(rng.randrange(1, 6))
            )
        for data in (cut, bytes(noisy), bytes(rng.randrange(256) for _ in range(200))):
            for game in read_pgn(data):
                assert all(error.startswith("line ") for error in game.errors)


def test_arguments_are_checked(tmp_path):
    with pytest.raises(FileNotFoundError):
        read_pgn(tmp_path / "missing.pgn")
    with pytest.raises(TypeError, match="argument 'source'"):
        read_pgn(12)
    with pytest.raises(ValueError, match="unknown encoding 'klingon'"):
        read_pgn(b"", encoding="klingon")
    with pytest.raises(TypeError, match="must be a bytes-like object, not 'str'"):
        PgnReader().feed("1. e4")
    reader = PgnReader()
    assert reader.close() == []
    with pytest.raises(ValueError, match="close\\(\\) was called"):
        reader.feed(b"1. e4")
    game = zelto_rl.PgnGame(({}, [], "*", [], 1))
    assert (game.headers, game.moves, game.result, game.errors, game.line) == tuple(game)


def read_both(text):
    """The games of `text` as read_pgn and python-chess read them."""
    data = text.encode("utf-8")
    logging.disable(logging.CRITICAL)
    try:
        handle = io.StringIO(text, newline="")
        peer = list(iter(lambda: chess.pgn.read_game(handle), None))
    finally:
        logging.disable(logging.NOTSET)
    return list(read_pgn(data)), peer


PROMOTE = '[FEN "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1"]\n\n'


@pytest.mark.parametrize(
    "text",
    [
        # A repeated tag keeps its first place and takes the last value; an escape line between
        # the tags; a tag name with every character a name may hold.
        '[Event "a"]\n[Site "s"]\n[Event "b"]\n\n1. e4 *',
        '[Event "a"]\n% escape\n[Site "s"]\n\n1. e4 *',
        '% escape\n[Event "a"]\n\n1. e4 *',
        '[Ab_+#=:-9 "x"]\n[Time-Control "60+1"]\n\n1. e4 *',
        '[Event "a\\\\"]\n[Site "q\\"uote"]\n[Round "back\\slash"]\n\n1. e4 *',
        '[Event "x"\t]\n\n1. e4 *',
        '[Event "x"]\n[Site "open\\\n\n1. e4 *',
        # FEN headers: fields left out, blanks around, and an en-passant square that no pawn
        # has just crossed (dropped), or that is no square.
        '[FEN "4k3/8/8/8/8/8/4P3/4K3"]\n\n1. e4 *',
        '[FEN "4k3/8/8/8/8/8/4P3/4K3 b"]\n\n1... Kd7 *',
        '[FEN "  4k3/8/8/8/8/8/4P3/4K3   w  -  -  0 1  "]\n\n1. e4 *',
        '[FEN "4k3/8/8/8/8/8/4P3/4K3 w - e6 0 1"]\n\n1. e4 *',
        '[FEN "4k3/8/8/8/8/8/4P3/4K3 w - e6"]\n\n1. e4 *',
        '[FEN "4k3/8/8/8/8/8/4P3/4K3 w - e9 0 1"]\n\n1. e4 *',
        '[FEN "4k3/8/8/8/8/8/4P3/4K3 w - e6x 0 1"]\n\n1. e4 *',
        '[FEN "4k3/8/8/8/8/8/4P3/4K3 w - z6 0 1"]\n\n1. e4 *',
        '[FEN "4k3/8/8/8/8/8/4P3/4K3 w - e0 0 1"]\n\n1. e4 *',
        '[FEN "4k3/8/8/8/8/8/4P3/4K3 w - e 0 1"]\n\n1. e4 *',
        '[FEN ""]\n\n1. e4 *',
        # Move text: a promotion without its piece, drops, a promotion sign without a piece,
        # results inside variations and after an error.
        PROMOTE + "1. b7b8 *",
        PROMOTE + "1. b8=N *",
        PROMOTE + "1. b8=K *",
        "1. e2e4 e7e5 2. g1f3 *",
        "1. N@e4 e5 *",
        "1. @e4 *",
        "1. e4 e5 2. d4=X *",
        "1. e4 (1. d4 1-0) e5 0-1",
        "1. e4 e5 2. Ke3 (2. Nf3) 1-0",
        "1. e4 (1. d4 (1. c4 Qxh7) d5) e5 (1... c5 2. Kx) 2. Nf3 *",
    ],
)
def test_edge_cases_read_as_python_chess_reads_them(text):
    text += '\n\n[Event "next"]\n\n1. d4 d5 *\n'
    ours, peer = read_both(text)
    assert len(ours) == len(peer) == 2
    for game, expected in zip(ours, peer):
        assert difference(game, expected) is None, (game, dict(expected.headers))


@pytest.mark.parametrize(
    "text, games",
    [
        # A ";" line between the tags, or before the first one, is passed over and the tags go
        # on. python-chess 2.0 reads these so; 2.1 ends the tag section there and loses the tags
        # after it (a FEN tag among them), so the games are stated here.
        (
            '[Event "a"]\n% escape\n; comment\n[Site "s"]\n\n1. e4 *',
            [({"Event": "a", "Site": "s"}, ["e2e4"])],
        ),
        (
            '[Event "a"]\n; comment\n[FEN "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"]\n\n1. Kd2 Kd7 *',
            [({"Event": "a", "FEN": "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"}, ["e1d2", "e8d7"])],
        ),
        ('; made by hand\n[Event "a"]\n\n1. e4 *', [({"Event": "a"}, ["e2e4"])]),
        ('[Event "a"]\n;c\n\n1. e4 *', [({"Event": "a"}, ["e2e4"])]),
    ],
)
def test_comment_lines_between_tags_keep_the_tag_section(text, games):
    text += '\n\n[Event "next"]\n\n1. d4 d5 *\n'
    ours = read_pgn(text.encode())
    assert [(game.headers, game.moves, game.errors) for game in ours] == [
        (headers, moves, []) for headers, moves in games
    ] + [({"Event": "next"}, ["d2d4", "d7d5"], [])]
    # The splitter cuts the text where the reader ends its games.
    splitter = PgnSplitter(1)
    chunks = splitter.feed(text.encode()) + splitter.close()
    assert [chunk[3] for chunk in chunks] == [1] * (len(games) + 1)


@pytest.mark.parametrize("null", ["--", "Z0"])
def test_a_null_move_stops_the_main_line_and_is_named(null):
    text = f"1. e4 e5 2. Nf3 {null} 3. Bb5 *\n\n1. d4 *\n"
    first, second = read_pgn(text.encode())
    assert first.moves == ["e2e4", "e7e5", "g1f3"] and first.result == "*"
    assert len(first.errors) == 1 and f"null move '{null}'" in first.errors[0]
    assert "rest of the main line is passed over" in first.errors[0]
    assert second.moves == ["d2d4"] and second.errors == []
    # In a variation it ends the variation only.
    (game,) = read_pgn(f"1. e4 (1. d4 {null} d5) e5 *".encode())
    assert game.moves == ["e2e4", "e7e5"] and "rest of the variation" in game.errors[0]


# White space by Python's str.isspace(), and characters next to it in UTF-8 that are not.
SPACES = "\t\x0b\x0c\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000"
NOT_SPACES = "\xa9\u1681\u1e80\u3001\u30a2\u200b\u2027\u2030\u2060\u207f\u2100"


@pytest.mark.parametrize(
    "char", SPACES + NOT_SPACES, ids=[f"U+{ord(c):04X}" for c in SPACES + NOT_SPACES]
)
def test_unicode_white_space_reads_as_python_chess_reads_it(char):
    """The character alone on a line (a blank line ends the move text), before a tag line
    and between a tag's name and its value."""
    assert char.isspace() == (char in SPACES)
    text = (
        f'{char}[Event "a"]\n[Site{char}"b"]\n\n1. e4 e5\n{char}\n2. Nf3 *\n\n'
        f'[Event "c"]\n\n1. d4 *\n'
    )
    ours, peer = read_both(text)
    assert len(ours) == len(peer)
    for game, expected in zip(ours, peer):
        assert difference(game, expected) is None, (game, dict(expected.headers))


@pytest.mark.parametrize(
    "variant, error",
    [
        ("Standard", None),
        ("from Position", None),
        ("wild/8a", None),
        ("Atomic", "the variant 'Atomic' is not supported: the moves are passed over"),
        ("Martian", "unknown variant 'Martian', read as standard chess"),
    ],
)
def test_variant_header(variant, error):
    (game,) = read_pgn(f'[Event "x"]\n[Variant "{variant}"]\n\n1. e4 *\n'.encode())
    assert game.errors == ([] if error is None else [f"line 2: {error}"])
    assert game.moves == ([] if "not supported" in (error or "") else ["e2e4"])


BROKEN = "an earlier call failed; make a new reader"


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (lambda: PgnReader(1), TypeError, r"PgnReader.__new__\(\) takes no arguments"),
        (lambda: PgnReader().feed(), TypeError, "missing required argument 'data'"),
        (lambda: PgnReader().feed(b"", b""), TypeError, "takes at most 1"),
        (lambda: PgnReader().feed(text=b""), TypeError, "'text'"),
        (
            lambda: PgnReader().feed(memoryview(b"1. e4 *\n")[::2]),
            TypeError,
            "argument 'data' must be a bytes-like object, not 'memoryview'",
        ),
        (lambda: PgnReader().feed(None), TypeError, "bytes-like object, not 'NoneType'"),
    ],
)
def test_reader_arguments_are_checked(call, kind, message):
    with pytest.raises(kind, match=message):
        call()


def test_reader_takes_keywords_and_buffers_and_refuses_text_after_close():
    reader = PgnReader()
    assert reader.feed(data=bytearray(b"1. e4 e5\n\n1. d4")) == list(read_pgn(b"1. e4 e5\n"))
    assert [game.moves for game in reader.close()] == [["d2d4"]]
    for call in (lambda: reader.feed(b"1. c4\n"), reader.close):
        with pytest.raises(ValueError, match="the text has ended"):
            call()


def test_a_line_end_split_over_feeds_and_an_empty_feed_between():
    # "\r" ends one feed, nothing comes in the next, "\n" starts the third: one line end.
    reader = PgnReader()
    games = [
        g
        for part in (b"1. e4\r", b"", b"\ne5 *\r", b"", b"\n\r\n1. d4 *\r")
        for g in reader.feed(part)
    ] + reader.close()
    assert [(g.moves, g.line) for g in games] == [(["e2e4", "e7e5"], 1), (["d2d4"], 4)]
