"""The example programs, run as a user runs them: each as a script in its own interpreter."""

import json
import os
import pty
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest
from example_runs import EXAMPLES, ROOT, example_env, run
from failing_calls import START_FEN
from type_checks import mypy_env
from zelto_chess import Board, MoveGenerator

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"
POSITION_3 = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -"
POSITION_4 = "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq -"
DIVIDE_LINE = re.compile(r"^([a-h][1-8][a-h][1-8][nbrq]?): (\d+)$", re.MULTILINE)
TOTAL_LINE = re.compile(r"^total ([\d,]+) nodes in ", re.MULTILINE)


def run_on_terminal(script, *args):
    """Runs a script with its output on a pseudo-terminal; returns what it wrote there."""
    leader, follower = pty.openpty()
    process = subprocess.Popen(
        [sys.executable, str(EXAMPLES / script), *map(str, args)],
        stdout=follower,
        stderr=follower,
        stdin=subprocess.DEVNULL,
        env=example_env(),
    )
    os.close(follower)
    chunks = []
    while True:
        try:
            data = os.read(leader, 65536)
        except OSError:  # EIO once the script has closed its side
            break
        if not data:
            break
        chunks.append(data)
    os.close(leader)
    assert process.wait() == 0
    return b"".join(chunks).decode()


def screen(output):
    """What a terminal shows: each line as left by its last carriage return."""
    return "\n".join(line.rsplit("\r", 1)[-1] for line in output.split("\r\n"))


def total(output):
    found = TOTAL_LINE.findall(output)
    assert len(found) == 1, output
    return int(found[0].replace(",", ""))


# perft.py


def test_perft_divide_sums_to_total():
    result = run("perft.py", "3", "--divide")
    assert result.returncode == 0, result.stderr
    divide = DIVIDE_LINE.findall(result.stdout)
    # One line per root move, in the generator's fixed order.
    assert [move for move, _ in divide] == MoveGenerator()(Board())
    assert sum(int(count) for _, count in divide) == 8902
    assert dict(divide)["e2e4"] == "600"
    assert total(result.stdout) == 8902


@pytest.mark.parametrize(
    "args, nodes",
    [
        (["0"], 1),
        (["1"], 20),
        (["--depth", "2"], 400),
        (["--fen", KIWIPETE, "2"], 2039),
        (["--fen", POSITION_3, "--depth", "3"], 2812),
        (["--fen", POSITION_4, "2", "--depth", "2"], 264),
    ],
    ids=["depth-0", "depth-1", "depth-option", "kiwipete", "position-3", "position-4"],
)
def test_perft_counts(args, nodes):
    result = run("perft.py", *args, "--expect", nodes)
    assert result.returncode == 0, result.stderr
    assert total(result.stdout) == nodes


def test_perft_expect_mismatch_fails():
    result = run("perft.py", "2", "--expect", "401")
    assert result.returncode == 1
    assert total(result.stdout) == 400
    assert "expected 401" in result.stderr


@pytest.mark.parametrize(
    "fen, message",
    [
        ("8/8/8/8/8/8/8/7X w - -", "Invalid piece type"),
        ("8/8/8/8/8/8/8/7K w", "Expected a value, found none"),
        ("8/8/8/8/8/8/8/7K x - -", "Invalid fen: Invalid side-to-move"),
    ],
    ids=["internal-fault", "missing-field", "value-error"],
)
def test_perft_rejects_bad_fen_without_traceback(fen, message):
    result = run("perft.py", "--fen", fen, "1")
    assert result.returncode == 2
    assert message in result.stderr
    assert "Traceback" not in result.stderr


def test_perft_off_a_terminal_prints_the_header_and_the_total_only():
    result = run("perft.py", "3")
    assert result.returncode == 0, result.stderr
    assert result.stdout == (f"perft depth 3: {START_FEN}\n" + result.stdout.splitlines()[1] + "\n")
    # The total is grouped in thousands like the progress line's running count.
    assert result.stdout.splitlines()[1].startswith("total 8,902 nodes in ")
    assert result.stderr == ""


def test_perft_progress_rewrites_one_line_on_a_terminal():
    output = run_on_terminal("perft.py", "2")
    # The terminal turns "\n" into "\r\n"; a lone "\r" is a status line being overwritten.
    assert re.search(r"\r(?!\n)", output)
    assert "\r20/20 h2h4 ... 380 nodes so far" in output
    shown = screen(output)
    assert "/20 " not in shown  # the status line is cleared at the end
    assert total(shown) == 400


def test_perft_divide_on_a_terminal_keeps_lines_apart_from_the_status():
    shown = screen(run_on_terminal("perft.py", "2", "--divide", "--workers", "2"))
    lines = shown.split("\n")
    assert lines[1:21] == [f"{move}: 20" for move in MoveGenerator()(Board())]
    assert total(shown) == 400


@pytest.mark.parametrize(
    "fen, depth, workers, nodes",
    [
        (START_FEN, 4, 3, 197281),
        (KIWIPETE, 3, 2, 97862),
        # 14 root moves for 16 workers: the tree is cut below the second ply.
        (POSITION_3, 4, 16, 43238),
        # Root moves that are mate for the other side leave no subtree to count.
        ("6k1/5ppp/8/8/8/8/8/R5K1 w - -", 3, 30, None),
    ],
    ids=["start", "kiwipete", "split-at-ply-2", "mate-below-the-root"],
)
def test_perft_workers_give_the_same_divide_and_total(fen, depth, workers, nodes):
    alone = run("perft.py", "--fen", fen, depth, "--divide")
    shared = run("perft.py", "--fen", fen, depth, "--divide", "--workers", workers)
    assert alone.returncode == shared.returncode == 0, shared.stderr
    assert DIVIDE_LINE.findall(shared.stdout) == DIVIDE_LINE.findall(alone.stdout)
    assert total(shared.stdout) == total(alone.stdout)
    if nodes is not None:
        assert total(shared.stdout) == nodes
    assert re.search(r"nodes in [\d.]+ s, [\d,]+ nodes/s$", shared.stdout.rstrip())


@pytest.mark.parametrize(
    "args, message",
    [
        (
            ["--fen", "8/p7/8/8/8/8/8/K7 b - -", "2"],
            "black, the side to move, has pieces but no king",
        ),
        (
            ["--fen", "8/p7/8/8/8/8/8/K7 w - -", "3"],
            "failed inside the tree (black has pieces but no king): Index out of range: square 64",
        ),
        (
            ["--fen", "8/p7/8/8/8/8/8/K7 w - -", "3", "--workers", "2"],
            "failed inside the tree (black has pieces but no king): Index out of range: square 64",
        ),
        (["--workers", "0"], "--workers must be 1 or more"),
    ],
    ids=["side-to-move-kingless", "kingless-in-the-tree", "kingless-in-a-worker", "no-workers"],
)
def test_perft_refuses_in_one_line(args, message):
    result = run("perft.py", *args)
    assert result.returncode == 2
    assert message in result.stderr
    assert "Traceback" not in result.stderr
    assert "total" not in result.stdout


def test_perft_says_why_a_side_without_pieces_has_no_moves():
    result = run("perft.py", "--fen", "8/8/8/8/8/8/8/K7 b - -", "3", "--expect", "0")
    assert result.returncode == 0
    assert total(result.stdout) == 0
    assert "black, the side to move, has no piece" in result.stderr


# selfplay.py


def mirror(move):
    return f"{move[0]}{9 - int(move[1])}{move[2]}{9 - int(move[3])}{move[4:]}"


def load(path):
    with np.load(path, allow_pickle=False) as data:
        return {key: data[key] for key in data.files}


ROW_ARRAYS = {
    "planes": (np.uint8, (12, 8)),
    "moves": ("U", ()),
    "actions": (np.int32, ()),
    "fens": ("U", ()),
    "game": (np.int32, ()),
    "ply": (np.int32, ()),
    "value": (np.int8, ()),
}
GAME_ARRAYS = {"result": (np.int8, ()), "termination": ("U", ()), "length": (np.int32, ())}


@pytest.fixture(scope="module")
def selfplay(tmp_path_factory):
    """Two runs with the same seed, long enough for games to end by several rules."""
    out = tmp_path_factory.mktemp("selfplay")
    loaded = []
    for name in ("a.npz", "b.npz"):
        result = run(
            "selfplay.py", "--games", 40, "--seed", 11, "--max-plies", 400, "--out", out / name
        )
        assert result.returncode == 0, result.stderr
        assert re.search(r"wrote \d+ positions from 40 games .* positions/s", result.stdout)
        loaded.append(load(out / name))
    assert (out / "a.npz").read_bytes() == (out / "b.npz").read_bytes()
    return loaded[0]


def test_selfplay_file_layout(selfplay):
    data = selfplay
    assert set(data) == set(ROW_ARRAYS) | set(GAME_ARRAYS)
    n, games = len(data["moves"]), len(data["result"])
    assert n > 0 and games == 40
    for arrays, rows in ((ROW_ARRAYS, n), (GAME_ARRAYS, games)):
        for key, (dtype, row) in arrays.items():
            assert data[key].shape == (rows, *row), key
            assert (data[key].dtype.kind == "U") if dtype == "U" else data[key].dtype == dtype
    assert data["game"].tolist() == sorted(data["game"].tolist())
    assert np.bincount(data["game"]).tolist() == data["length"].tolist()


def test_selfplay_rows_are_the_positions_from_the_side_to_move(selfplay):
    chess_utils = pytest.importorskip("pettingzoo.classic.chess.chess_utils")
    chess = pytest.importorskip("chess")
    data = selfplay
    planes = np.unpackbits(data["planes"], axis=-1).reshape(-1, 12, 8, 8).view(bool)
    generator = MoveGenerator()
    rows = list(
        zip(planes, data["moves"], data["actions"], data["fens"], data["game"], data["ply"])
    )
    for i, (plane, move, action, fen, game, ply) in enumerate(rows):
        board = Board(fen)
        assert board.turn() == ("white" if ply % 2 == 0 else "black")
        if ply == 0:
            assert fen == START_FEN + " 0 1"
        seen = board.copy()
        if board.turn() == "black":
            seen.reflect()
        np.testing.assert_array_equal(plane.reshape(12, 64), np.array(seen.bitboard()))
        # The stored move is a move of the side to move in the stored frame...
        assert str(move) in generator(seen)
        # ...and, back in the real frame, the move that leads to the next row of the game.
        played = str(move) if board.turn() == "white" else mirror(str(move))
        assert played in generator(board)
        # The action is chess_v6's number for the move played.
        peer = chess.Board(fen)
        assert int(action) in chess_utils.legal_moves(peer)  # which also fills its move table
        assert chess_utils.action_to_move(peer, int(action), ply % 2).uci() == played
        if i + 1 < len(rows) and rows[i + 1][4] == game:
            assert rows[i + 1][5] == ply + 1
            peer.push_uci(played)
            assert peer.fen(en_passant="fen") == rows[i + 1][3]


def test_selfplay_games_end_as_chess_v6_ends_them(selfplay):
    chess = pytest.importorskip("chess")
    data = selfplay
    starts = np.cumsum(data["length"]) - data["length"]
    for game, (start, length) in enumerate(zip(starts, data["length"])):
        board = chess.Board()
        for fen_row in range(start, start + length):
            assert board.outcome(claim_draw=True) is None  # not over before its last move
            played = str(data["moves"][fen_row])
            board.push_uci(played if board.turn == chess.WHITE else mirror(played))
        outcome = board.outcome(claim_draw=True)
        termination, result = data["termination"][game], int(data["result"][game])
        if outcome is None:
            assert (termination, result, length) == ("max_plies", 0, 400)
        else:
            assert termination == outcome.termination.name.lower()
            assert result == {chess.WHITE: 1, chess.BLACK: -1, None: 0}[outcome.winner]
        # Each row's value is the result for its side to move.
        values = data["value"][start : start + length]
        assert values.tolist() == [result if ply % 2 == 0 else -result for ply in range(length)]
    # The run has decisive games, draws by rule and cut games: every branch above is taken.
    kinds = set(data["termination"].tolist())
    assert {"checkmate", "max_plies"} <= kinds and kinds - {"checkmate", "max_plies"}


def test_selfplay_without_plies_writes_empty_arrays(tmp_path):
    result = run("selfplay.py", "--games", 2, "--max-plies", 0, "--out", tmp_path / "e.npz")
    assert result.returncode == 0, result.stderr
    data = load(tmp_path / "e.npz")
    assert data["planes"].shape == (0, 12, 8) and data["moves"].shape == (0,)
    assert data["termination"].tolist() == ["max_plies"] * 2
    assert data["length"].tolist() == [0, 0]


def test_selfplay_file_is_byte_identical_for_any_number_of_workers(tmp_path):
    outputs = []
    # Three blocks of games, the last one short, shared out differently for each count.
    for workers in (1, 2, 3):
        out = tmp_path / f"w{workers}.npz"
        result = run(
            "selfplay.py",
            "--games",
            70,
            "--seed",
            5,
            "--max-plies",
            30,
            "--workers",
            workers,
            "--out",
            out,
        )
        assert result.returncode == 0, result.stderr
        # One bar over all the workers' games.
        assert re.search(r"\] 70/70 games, [\d,]+ positions", result.stdout)
        outputs.append(out.read_bytes())
    assert outputs[0] == outputs[1] == outputs[2]
    data = load(tmp_path / "w3.npz")
    assert data["game"].tolist() == sorted(data["game"].tolist())
    assert set(data["game"].tolist()) == set(range(70))


def test_selfplay_names_the_file_it_writes(tmp_path):
    result = run("selfplay.py", "--games", 1, "--max-plies", 4, "--out", "g3", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert " to g3.npz in " in result.stdout
    assert sorted(path.name for path in tmp_path.iterdir()) == ["g3.npz"]


@pytest.fixture
def unwritable(tmp_path, request):
    """An output path that cannot be written, for each way it can fail."""
    kind = request.param
    if kind == "no-folder":
        return Path("/nonexistent/x.npz"), "No such file or directory"
    if kind == "folder-is-a-file":
        (tmp_path / "file").write_text("")
        return tmp_path / "file" / "x.npz", "Not a directory"
    (tmp_path / "x.npz").mkdir()
    return tmp_path / "x.npz", "Is a directory"


@pytest.mark.parametrize(
    "unwritable", ["no-folder", "folder-is-a-file", "target-is-a-folder"], indirect=True
)
def test_selfplay_refuses_an_unwritable_path_before_playing(unwritable):
    path, reason = unwritable
    result = run("selfplay.py", "--games", 1000, "--out", path)
    assert result.returncode == 2
    assert result.stderr == f"selfplay.py: cannot write {path}: {reason}\n"
    assert result.stdout == ""  # no game was played
    if path.parent.is_dir():
        assert [p.name for p in path.parent.iterdir()] == [path.name]  # nothing left behind


def test_selfplay_rejects_no_workers():
    result = run("selfplay.py", "--workers", "0")
    assert result.returncode == 2
    assert "--workers must be 1 or more" in result.stderr


# interop.py


@pytest.mark.parametrize(
    "args",
    [
        ["--games", 2, "--seed", 3, "--max-plies", 60],
        ["--fen", KIWIPETE, "--games", 2, "--seed", 1, "--max-plies", 40],
        # En passant, both castlings and a promotion with capture.
        [
            "--moves",
            "e2e4",
            "a7a6",
            "e4e5",
            "d7d5",
            "e5d6",
            "g8f6",
            "d6c7",
            "e7e6",
            "c7b8q",
            "f8c5",
            "g1f3",
            "e8g8",
            "f1e2",
            "d8e7",
            "d2d3",
            "a6a5",
            "c1e3",
            "a5a4",
            "b1c3",
            "a4a3",
            "d1d2",
            "h7h6",
            "e1c1",
        ],
    ],
    ids=["random", "kiwipete", "given-moves"],
)
def test_interop_agrees(args):
    result = run("interop.py", *args)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.rstrip().endswith("zelto_chess and python-chess agree")


def test_interop_reports_a_difference():
    # A castling right with no rook on h1: this module still offers e1g1, python-chess drops
    # the right. The checker must say so instead of agreeing.
    result = run("interop.py", "--fen", "4k3/8/8/8/8/8/8/4K3 w K -", "--games", 1)
    assert result.returncode == 1
    assert "MISMATCH" in result.stdout and "e1g1" in result.stdout


def test_interop_refuses_an_illegal_given_move():
    result = run("interop.py", "--moves", "e2e4", "e7e5", "e1e3")
    assert result.returncode == 2
    assert "e1e3 is not legal" in result.stderr


@pytest.mark.parametrize(
    "args, message",
    [
        (["--fen", "garbage"], "zelto_chess cannot read FEN 'garbage': Invalid piece type"),
        (
            ["--fen", "8/8/8/8/8/8/8/7K w"],
            "zelto_chess cannot read FEN '8/8/8/8/8/8/8/7K w': Expected a value, found none",
        ),
        (["--fen", "8/8/8/8/8/8/8/7K x - -"], "Invalid fen: Invalid side-to-move"),
        (["--fen", "8/p7/8/8/8/8/8/K7 b - -"], "black, the side to move, has pieces but no king"),
        (
            ["--fen", "8/p7/8/8/8/8/8/K7 w - -", "--games", 1],
            "game 1: zelto_chess failed (a side with pieces but no king to move?): "
            "Index out of range: square 64",
        ),
        (["--fen", "k7/8/8/8/8/8/7/K7 w - -"], "python-chess cannot read FEN"),
        (["--games", -1], "--games and --max-plies must be 0 or more"),
        (["--max-plies", -1], "--games and --max-plies must be 0 or more"),
    ],
    ids=[
        "garbage",
        "missing-field",
        "value-error",
        "side-to-move-kingless",
        "kingless-in-game",
        "rank-lengths",
        "negative-games",
        "negative-plies",
    ],
)
def test_interop_refuses_in_one_line(args, message):
    result = run("interop.py", *args)
    assert result.returncode == 2
    assert message in result.stderr
    assert "Traceback" not in result.stderr
    assert "agree" not in result.stdout


def test_interop_without_python_chess_says_how_to_get_it():
    # As if python-chess were not installed: an import of `chess` fails.
    code = (
        "import runpy, sys; sys.modules['chess'] = None; sys.argv = ['interop.py']; "
        f"runpy.run_path({str(EXAMPLES / 'interop.py')!r}, run_name='__main__')"
    )
    result = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        env=example_env(),
        stdin=subprocess.DEVNULL,
    )
    assert result.returncode == 2
    assert result.stderr == "interop.py: this check needs python-chess: pip install chess\n"


@pytest.mark.parametrize(
    "script, args, message",
    [
        ("perft.py", ["7", "--workers", "2"], r"interrupted after [\d,]+ nodes"),
        (
            "selfplay.py",
            ["--games", "100000", "--workers", "2", "--out", "never.npz"],
            r"selfplay.py: interrupted after \d+ games; never.npz not written",
        ),
    ],
    ids=["perft", "selfplay"],
)
def test_ctrl_c_stops_the_workers_and_exits_130(tmp_path, script, args, message):
    # As on a terminal: SIGINT to the whole process group, the workers included.
    process = subprocess.Popen(
        [sys.executable, str(EXAMPLES / script), *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=example_env(),
        cwd=tmp_path,
        stdin=subprocess.DEVNULL,
        start_new_session=True,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    process.stdout.readline()  # the workers are being started or at work
    time.sleep(3)
    os.killpg(process.pid, signal.SIGINT)
    start = time.monotonic()
    _, stderr = process.communicate(timeout=60)
    assert time.monotonic() - start < 20  # the workers' jobs are not waited for
    assert process.returncode == 130
    assert re.search(message, stderr), stderr
    assert "Traceback" not in stderr
    assert list(tmp_path.iterdir()) == []


# cluster.py: what it refuses before it starts or joins a Ray instance (its jobs on Ray are
# in test_cluster.py).


@pytest.mark.parametrize(
    "args, message",
    [
        (
            ["selfplay", "--out", "/nonexistent/x.npz"],
            "cluster.py: cannot write /nonexistent/x.npz: No such file or directory",
        ),
        (
            ["perft", "2", "--fen", "8/p7/8/8/8/8/8/K7 b - -"],
            "black, the side to move, has pieces but no king",
        ),
        (["perft", "1", "--fen", "garbage"], "cannot read FEN 'garbage': Invalid piece type"),
        (["perft", "-1"], "the depth must be 0 or more"),
        (["selfplay", "--games", "-1"], "--games and --max-plies must be 0 or more"),
    ],
    ids=["unwritable", "kingless", "bad-fen", "negative-depth", "negative-games"],
)
def test_cluster_refuses_in_one_line_before_starting_ray(args, message):
    result = run("cluster.py", *args)
    assert result.returncode == 2
    assert message in result.stderr
    assert "Traceback" not in result.stderr
    assert result.stdout == ""


def test_cluster_without_ray_says_how_to_get_it():
    code = (
        "import runpy, sys; sys.modules['ray'] = None; sys.argv = ['cluster.py', 'perft'];"
        f" runpy.run_path({str(EXAMPLES / 'cluster.py')!r}, run_name='__main__')"
    )
    # The example's siblings are found as they are when it runs as a script, beside it.
    env = example_env()
    env["PYTHONPATH"] = os.pathsep.join([str(EXAMPLES), env["PYTHONPATH"]])
    result = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        env=env,
        stdin=subprocess.DEVNULL,
    )
    assert result.returncode == 2
    assert result.stderr == "cluster.py: this example needs Ray: pip install ray\n"


# The docs


def test_docs_worker_pattern_block_runs_on_its_own(tmp_path):
    text = (ROOT / "docs" / "guides" / "processes.md").read_text()
    block = re.search(r"```python\n(.*?)```", text, re.DOTALL).group(1)
    script = tmp_path / "worker_pattern.py"
    script.write_text(block)
    result = subprocess.run(
        [sys.executable, str(script)],
        capture_output=True,
        text=True,
        env=example_env(),
        cwd=ROOT,
        stdin=subprocess.DEVNULL,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        f"{START_FEN} -> 20 moves",
        "8/8/8/8/8/8/8/7K x - - -> ValueError: Invalid fen: Invalid side-to-move",
        "8/8/8/8/8/8/8/7X w - - -> InternalFault: Invalid piece type",
        "8/p7/8/8/8/8/8/K7 b - - -> InternalFault: Index out of range: square 64",
    ]


# Typing


def test_examples_pass_mypy_strict(tmp_path):
    env = mypy_env()
    result = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--strict",
            "--cache-dir",
            str(tmp_path / "cache"),
            str(EXAMPLES),
        ],
        capture_output=True,
        text=True,
        env=env,
        cwd=ROOT,
        stdin=subprocess.DEVNULL,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_alphazero_tiny_run_writes_shards_curves_and_log(tmp_path):
    pytest.importorskip("torch")
    pytest.importorskip("matplotlib")
    out = tmp_path / "run"
    result = run(
        "alphazero.py",
        *("--workers", 2, "--iterations", 2, "--games", 2, "--simulations", 8),
        *("--max-plies", 12, "--eval-games", 2, "--out", out),
    )
    assert result.returncode == 0, result.stderr
    log = json.loads((out / "log.json").read_text())
    assert [entry["iteration"] for entry in log] == [0, 1]
    assert all(0 <= entry["vs_random"] <= 1 and 0 <= entry["vs_greedy"] <= 1 for entry in log)
    assert (out / "curves.png").read_bytes()[:4] == b"\x89PNG"
    for shard in sorted(out.glob("shard-*.npz")):
        data = np.load(shard)
        n = len(data["value"])
        assert n > 0 and data["planes"].shape == (n, 96)
        # The targets are distributions over the legal actions of the stored position.
        policy = data["policy"].astype(np.float32)
        np.testing.assert_allclose(policy.sum(axis=1), 1, atol=1e-2)
        planes = np.unpackbits(data["planes"], axis=1).reshape(n, 12, 8, 8)
        assert set(np.unique(data["value"])) <= {-1, 0, 1}
        # Each game's first row is the start position, whose 20 moves carry the target.
        start = planes[0]
        assert start[0, 1].all() and start[6, 6].all()
        assert np.count_nonzero(policy[0]) <= 20
