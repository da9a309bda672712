"""PGN to training rows: pgn_rows() against rows built move by move with python-chess and
zelto_rl.Game, and `python -m zelto_rl.pgn` writing shards."""

import gzip
import io
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import chess.pgn
import numpy as np
import pytest
import zelto_rl
from example_runs import example_env
from type_checks import mypy_env
from zelto_rl import Game
from zelto_rl._native import PgnSplitter, pgn_rows

RESULTS = {"1-0": 1, "0-1": -1, "1/2-1/2": 0}

GAMES = """[White "A"]
[Black "B"]
[Result "1-0"]
[WhiteElo "2100"]
[BlackElo "1950"]

1. e4 e5 2. Bc4 Nc6 3. Qh5 Nf6 4. Qxf7# 1-0

[White "C"]
[Black "D"]
[WhiteElo "1500"]
[BlackElo "?"]

1. d4 d5 2. c4 e6 1/2-1/2

[FEN "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1"]
[Result "0-1"]
[WhiteElo "2400"]
[BlackElo "2500"]

1. b8=N Kf7 2. Kd2 Ke6 0-1

[Result "*"]

1. e4 *

[Result "1-0"]

1. e4 e5 2. Ke3 1-0
"""


def expected_rows(text, min_elo=None):
    """The rows as python-chess reads the games and zelto_rl.Game plays them."""
    rows = {
        key: [] for key in ("planes", "action", "result", "white_elo", "black_elo", "game", "ply")
    }
    handle = io.StringIO(text)
    index = 0
    while (game := chess.pgn.read_game(handle)) is not None:
        headers = game.headers
        elos = [
            int(headers.get(key, "x")) if headers.get(key, "x").isdigit() else -1
            for key in ("WhiteElo", "BlackElo")
        ]
        usable = (
            headers["Result"] in RESULTS
            and not game.errors
            and (min_elo is None or min(elos) >= min_elo)
        )
        if usable:
            ours = Game(game.board().fen())
            for ply, move in enumerate(game.mainline_moves()):
                planes = ours.planes(side_to_move=True)
                rows["planes"].append(np.packbits(planes.reshape(-1)))
                rows["action"].append(ours.action_of(move.uci()))
                white = RESULTS[headers["Result"]]
                rows["result"].append(white if ours.turn() == "white" else -white)
                rows["white_elo"].append(elos[0])
                rows["black_elo"].append(elos[1])
                rows["game"].append(index)
                rows["ply"].append(ply)
                ours.push(move.uci())
        index += 1
    return rows


@pytest.mark.parametrize("min_elo", [None, 2000])
def test_rows_are_those_built_move_by_move(min_elo):
    arrays, counts = pgn_rows(GAMES.encode(), min_elo=min_elo)
    expected = expected_rows(GAMES, min_elo)
    assert arrays["planes"].shape == (len(expected["action"]), 96)
    for key, values in expected.items():
        assert arrays[key].tolist() == np.array(values).tolist(), key
    assert counts == {
        "games": 5,
        "used": 3 if min_elo is None else 1,
        "unfinished": 1,
        "broken": 1,
        "rating": 0 if min_elo is None else 2,
        "rows": len(expected["action"]),
    }
    assert [
        arrays[key].dtype for key in ("planes", "action", "result", "white_elo", "game", "ply")
    ] == [np.uint8, np.int16, np.int8, np.int16, np.int64, np.int32]


def test_the_documented_line_restores_the_planes():
    arrays, _ = pgn_rows(GAMES.encode())
    cells = np.unpackbits(arrays["planes"], axis=1).reshape(-1, 12, 8, 8).astype(bool)
    game = Game()
    assert (cells[0] == game.planes(side_to_move=True)).all()
    game.push("e2e4")
    assert (cells[1] == game.planes(side_to_move=True)).all()


def test_the_splitter_cuts_at_game_boundaries():
    text = (GAMES * 3).encode()
    cut = []
    for keep_text in (True, False):
        splitter = PgnSplitter(4, keep_text=keep_text)
        cut.append(
            [chunk for i in range(0, len(text), 37) for chunk in splitter.feed(text[i : i + 37])]
            + splitter.close()
        )
    kept, offsets = cut
    assert [games for *_, games, _ in kept] == [4, 4, 4, 3]
    assert b"".join(data for _, _, data, _, _ in kept) == text
    assert [(o, s, g, f) for o, s, _, g, f in kept] == [(o, s, g, f) for o, s, _, g, f in offsets]
    assert all(data == b"" for _, _, data, _, _ in offsets)
    first_game, rows = 0, []
    for offset, size, data, games, first_line in kept:
        assert data == text[offset : offset + size]
        arrays, _ = pgn_rows(data, first_game=first_game, first_line=first_line)
        rows.append(arrays["game"])
        first_game += games
    whole, _ = pgn_rows(text)
    assert np.concatenate(rows).tolist() == whole["game"].tolist()
    with pytest.raises(ValueError, match="games_per_chunk must be an integer of 1 or more"):
        PgnSplitter(0)


def convert(*args, cwd=None):
    return subprocess.run(
        [sys.executable, "-m", "zelto_rl.pgn", *map(str, args)],
        capture_output=True,
        text=True,
        env=example_env(),
        cwd=cwd,
        stdin=subprocess.DEVNULL,
    )


@pytest.fixture
def inputs(tmp_path):
    first = tmp_path / "a.pgn"
    first.write_text(GAMES * 4, encoding="utf-8")
    second = tmp_path / "b.pgn.gz"
    second.write_bytes(gzip.compress((GAMES * 3).encode()))
    return [first, second]


def shards(folder):
    return {path.name: path.read_bytes() for path in sorted(folder.glob("shard-*.npz"))}


def test_the_splitter_scans_without_the_lock_and_refuses_a_second_thread():
    """feed() scans the text without the interpreter's lock: another thread runs meanwhile,
    and its calls on the same splitter are refused rather than racing; the cuts are the ones
    a splitter fed alone makes."""
    text = (GAMES * 4000).encode()
    splitter = PgnSplitter(1000, keep_text=False)
    # A set: the main thread may be refused many thousands of times while the feeder works.
    cuts, refused = [], set()
    done = threading.Event()

    def feeder():
        # The main thread's own calls borrow the splitter too, and then this thread's call is
        # the one refused; a refused call changes nothing, so it is made again.
        try:
            for _ in range(10):
                while True:
                    try:
                        cuts.extend(splitter.feed(text))
                        break
                    except RuntimeError as error:
                        refused.add(str(error))
        finally:
            done.set()

    thread = threading.Thread(target=feeder)
    thread.start()
    while not done.is_set():
        try:
            assert splitter.feed(b"") == []
        except RuntimeError as error:
            refused.add(str(error))
    thread.join()
    alone = PgnSplitter(1000, keep_text=False)
    expected = [chunk for _ in range(10) for chunk in alone.feed(text)] + alone.close()
    assert cuts + splitter.close() == expected
    assert refused == {"Already borrowed"}


def test_shards_are_the_same_for_any_number_of_workers(tmp_path, inputs):
    outputs = []
    for workers in (1, 3):
        out = tmp_path / f"out{workers}"
        result = convert(*inputs, "--out", out, "--workers", workers, "--shard-games", 6)
        assert result.returncode == 0, result.stderr
        assert "wrote 105 rows from 21 of 35 games to 7 shards" in result.stdout
        outputs.append(shards(out))
    assert outputs[0] == outputs[1] and len(outputs[0]) == 7
    # The shards hold the rows of the whole input, game indices running on over the files.
    loaded = [np.load(io.BytesIO(data)) for data in outputs[0].values()]
    games = np.concatenate([shard["game"] for shard in loaded])
    whole, _ = pgn_rows((GAMES * 7).encode())
    assert games.tolist() == whole["game"].tolist()
    assert set(loaded[0].files) == {
        "planes",
        "action",
        "result",
        "white_elo",
        "black_elo",
        "game",
        "ply",
    }


def test_min_elo_and_stale_shards(tmp_path, inputs):
    out = tmp_path / "out"
    assert convert(inputs[0], "--out", out, "--shard-games", 2).returncode == 0
    assert len(shards(out)) == 10
    result = convert(inputs[0], "--out", out, "--shard-games", 5, "--min-elo", 2000, "--workers", 1)
    assert result.returncode == 0, result.stderr
    assert len(shards(out)) == 4  # the six of the first run that this one did not write are gone
    assert "wrote 16 rows from 4 of 20 games" in result.stdout
    assert "8 below or without --min-elo" in result.stdout


@pytest.mark.parametrize(
    "args, message",
    [
        (["missing.pgn", "--out", "out"], "cannot read missing.pgn: no such file"),
        (["a.pgn", "--out", "a.pgn"], "cannot write into a.pgn"),
        (["a.pgn", "--out", "out", "--encoding", "klingon"], "unknown encoding 'klingon'"),
        (["a.pgn", "--out", "out", "--workers", "0"], "--workers must be 1 or more"),
        (["a.pgn", "--out", "out", "--min-elo", "-1"], "--min-elo must be 0 or more"),
        (["a.pgn"], "the following arguments are required: --out"),
    ],
)
def test_bad_arguments_are_one_line_and_status_2(tmp_path, inputs, args, message):
    result = convert(*args, cwd=tmp_path)
    assert result.returncode == 2
    assert message in result.stderr and "Traceback" not in result.stderr
    assert not (tmp_path / "out").exists() or not list((tmp_path / "out").iterdir())


def test_progress_is_a_plain_line_without_tqdm(tmp_path, inputs):
    hidden = tmp_path / "no-tqdm"
    hidden.mkdir()
    (hidden / "tqdm.py").write_text("raise ImportError('hidden for the test')\n")
    env = example_env()
    env["PYTHONPATH"] = f"{hidden}:{env['PYTHONPATH']}"
    result = subprocess.run(
        [
            sys.executable,
            "-m",
            "zelto_rl.pgn",
            str(inputs[0]),
            "--out",
            str(tmp_path / "out"),
            "--workers",
            "1",
            "--shard-games",
            "4",
        ],
        capture_output=True,
        text=True,
        env=env,
        stdin=subprocess.DEVNULL,
    )
    assert result.returncode == 0, result.stderr
    lines = result.stderr.splitlines()
    assert lines[-1] == "python -m zelto_rl.pgn: 100% of the input, 20 games, 60 rows"


def test_the_pgn_modules_pass_mypy_strict(tmp_path):
    # A copy of the package's Python files and stubs: mypy refuses files that it finds inside
    # site-packages, where an installed package keeps them.
    package = tmp_path / "zelto_rl"
    package.mkdir()
    for path in Path(zelto_rl.__file__).resolve().parent.iterdir():
        if path.suffix in (".py", ".pyi") or path.name == "py.typed":
            shutil.copyfile(path, package / path.name)
    modules = [str(package / name) for name in ("_pgn.py", "pgn.py", "shards.py")]
    result = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--strict",
            "--cache-dir",
            str(tmp_path / "cache"),
            *modules,
        ],
        capture_output=True,
        text=True,
        env=mypy_env(),
        cwd=tmp_path,
        stdin=subprocess.DEVNULL,
    )
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (lambda: PgnSplitter(), TypeError, "missing required argument 'games_per_chunk'"),
        (lambda: PgnSplitter("3"), TypeError, "'games_per_chunk' must be an integer, not 'str'"),
        (lambda: PgnSplitter(True), TypeError, "must be an integer, not 'bool'"),
        (lambda: PgnSplitter(2.0), TypeError, "must be an integer, not 'float'"),
        (lambda: PgnSplitter(-(2**70)), ValueError, "games_per_chunk must be an integer of 1"),
        (lambda: PgnSplitter(2, True), TypeError, "takes at most 1 positional argument"),
        (lambda: PgnSplitter(2, keep_text=1), TypeError, "'keep_text' must be a bool, not 'int'"),
        (lambda: PgnSplitter(2).feed("1. e4"), TypeError, "must be a bytes-like object, not 'str'"),
        (lambda: PgnSplitter(2).feed(), TypeError, "missing required argument 'data'"),
        (lambda: pgn_rows("1. e4"), TypeError, "must be a bytes-like object, not 'str'"),
        (lambda: pgn_rows(b"", 3), TypeError, "takes at most 1 positional argument"),
        (
            lambda: pgn_rows(b"", first_game="1"),
            TypeError,
            "'first_game' must be an integer, not 'str'",
        ),
        (lambda: pgn_rows(b"", first_line=True), TypeError, "must be an integer, not 'bool'"),
        (lambda: pgn_rows(b"", min_elo=1.5), TypeError, "must be an integer, not 'float'"),
        (
            lambda: pgn_rows(b"", first_game=-1),
            ValueError,
            "'first_game' must be from 0 to 9223372036854775807, not -1",
        ),
        (lambda: pgn_rows(b"", first_line=0), ValueError, "'first_line' must be from 1 to "),
        (lambda: pgn_rows(b"", min_elo=-1), ValueError, "'min_elo' must be from 0 to "),
        (lambda: pgn_rows(b"", first_game=2**63), ValueError, "not 9223372036854775808"),
        (lambda: pgn_rows(b"", min_elo=2**70), ValueError, "not 1180591620717411303424"),
        # The last game's index would pass the largest int64.
        (
            lambda: pgn_rows(b"1. e4 *\n\n1. d4 *\n", first_game=2**63 - 1),
            ValueError,
            "first_game 9223372036854775807 plus the text's 2 games passes 9223372036854775807",
        ),
    ],
)
def test_splitter_and_rows_arguments_are_checked(call, kind, message):
    with pytest.raises(kind, match=message):
        call()


def test_rows_at_the_ends_of_their_ranges():
    text = b"1. e4 e5 1-0\n\n1. d4 0-1\n"
    arrays, _ = pgn_rows(text, first_game=2**63 - 2, first_line=2**63 - 1)
    assert arrays["game"].tolist() == [2**63 - 2] * 2 + [2**63 - 1]
    # No rating reaches a bound past the largest one a header can hold.
    _, counts = pgn_rows(GAMES.encode(), min_elo=2**40)
    assert (counts["used"], counts["rating"]) == (0, 3)
    arrays, counts = pgn_rows(b"")
    assert arrays["planes"].shape == (0, 96) and counts["games"] == counts["rows"] == 0
    # Any integer with __index__ is taken, as VectorEnv takes it.
    arrays, _ = pgn_rows(text, first_game=np.int64(5), first_line=np.uint16(3))
    assert arrays["game"].tolist() == [5, 5, 6]


def test_splitter_state_errors_and_a_chunk_larger_than_a_long_long():
    splitter = PgnSplitter(2**70, keep_text=False)
    assert splitter.feed(GAMES.encode()) == []
    assert [(offset, games, line) for offset, _, _, games, line in splitter.close()] == [(0, 5, 1)]
    for call in (lambda: splitter.feed(b"1. e4"), splitter.close):
        with pytest.raises(ValueError, match=r"PgnSplitter\.\w+\(\): the text has ended"):
            call()
