"""examples/cluster.py on a local Ray instance: the same results as the single-process jobs."""

import gc
import io
import json
import subprocess
import sys
import warnings

import cluster
import parallel
import perft
import pytest
import selfplay
from example_runs import EXAMPLES, example_env, run
from failing_calls import START_FEN

ray = pytest.importorskip(
    "ray",
    reason="Ray is not installed for this interpreter (pip install ray; see requirements-test.txt)",
)

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"


@pytest.fixture(scope="module")
def ray_address():
    """One local Ray instance with two CPUs for the whole module; its address."""
    ray.init(
        address="local",
        num_cpus=2,
        runtime_env=cluster.runtime_env(),
        include_dashboard=False,
        logging_level="WARNING",
    )
    yield ray.get_runtime_context().gcs_address
    # Ray may drop the handle of a process of its own that is still exiting; the interpreter's
    # ResourceWarning about it says nothing about the code under test.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ResourceWarning)
        ray.shutdown()
        gc.collect()


def divide_here(fen, depth):
    board = perft.Board(fen)
    generator = perft.MoveGenerator()
    below = {}
    for move in generator(board):
        board.push(move)
        below[move] = perft.perft(board, generator, depth - 1)
        board.pop()
    return below


@pytest.mark.parametrize(
    "fen, depth, nodes", [(START_FEN, 4, 197281), (KIWIPETE, 3, 97862)], ids=["start", "kiwipete"]
)
def test_divided_perft_matches_one_process(ray_address, fen, depth, nodes):
    below = cluster.divided_perft(fen, depth)
    assert list(below.items()) == list(divide_here(fen, depth).items())
    assert sum(below.values()) == nodes


def test_self_play_file_is_byte_identical_to_one_process(ray_address):
    files = []
    # Three blocks of games, the last one short.
    for blocks in (cluster.self_play(70, 4, 30), list(selfplay.play_games(70, 4, 30, workers=1))):
        buffer = io.BytesIO()
        selfplay.write_blocks(buffer, blocks, 30)
        files.append(buffer.getvalue())
    assert files[0] == files[1]


def test_a_fault_in_a_task_comes_back_with_its_message(ray_address):
    # White's 17 root moves go to the tasks; below them black, kingless, is to move.
    with pytest.raises(parallel.WorkerFault) as caught:
        cluster.divided_perft("8/p7/8/8/8/8/8/KR6 w - -", 3)
    assert caught.value.message == "Index out of range: square 64"


def run_cluster(address, *args, cwd):
    return subprocess.run(
        [sys.executable, str(EXAMPLES / "cluster.py"), "--address", address, *map(str, args)],
        capture_output=True,
        text=True,
        env=example_env(),
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        timeout=240,
    )


def test_the_command_line_joins_a_running_cluster(ray_address, tmp_path):
    counted = run_cluster(ray_address, "perft", 3, "--divide", "--expect", 8902, cwd=tmp_path)
    assert counted.returncode == 0, counted.stderr
    assert "total 8,902 nodes in " in counted.stdout
    assert counted.stdout.count("\n") == 22  # header, 20 root moves, total
    played = run_cluster(
        ray_address,
        "selfplay",
        "--games",
        5,
        "--seed",
        2,
        "--max-plies",
        30,
        "--out",
        "ray",
        cwd=tmp_path,
    )
    assert played.returncode == 0, played.stderr
    assert " to ray.npz in " in played.stdout
    alone = subprocess.run(
        [
            sys.executable,
            str(EXAMPLES / "selfplay.py"),
            "--games",
            "5",
            "--seed",
            "2",
            "--max-plies",
            "30",
            "--workers",
            "1",
            "--out",
            "alone",
        ],
        capture_output=True,
        text=True,
        env=example_env(),
        cwd=tmp_path,
        stdin=subprocess.DEVNULL,
    )
    assert alone.returncode == 0, alone.stderr
    assert (tmp_path / "ray.npz").read_bytes() == (tmp_path / "alone.npz").read_bytes()


def test_collected_shards_are_byte_identical_to_one_process(ray_address, tmp_path):
    args = ["--shards", "3", "--envs", "4", "--steps", "20", "--seed", "5"]
    here = subprocess.run(
        [
            sys.executable,
            str(EXAMPLES / "collect.py"),
            *args,
            "--workers",
            "1",
            "--out",
            str(tmp_path / "here"),
        ],
        capture_output=True,
        text=True,
        env=example_env(),
        stdin=subprocess.DEVNULL,
    )
    assert here.returncode == 0, here.stderr
    played = run_cluster(ray_address, "collect", *args, "--out", tmp_path / "cluster", cwd=tmp_path)
    assert played.returncode == 0, played.stderr
    for path in sorted((tmp_path / "here").iterdir()):
        assert (tmp_path / "cluster" / path.name).read_bytes() == path.read_bytes()


PGN = """[Result "1-0"]
[WhiteElo "2100"]
[BlackElo "2000"]

1. e4 e5 2. Bc4 Nc6 3. Qh5 Nf6 4. Qxf7# 1-0

1. d4 d5 2. c4 e6 1/2-1/2

"""


def test_pgn_shards_are_those_of_one_process(ray_address, tmp_path):
    from zelto_rl import shards

    source = tmp_path / "games.pgn"
    source.write_text(PGN * 5, encoding="utf-8")
    folders = {"ray": tmp_path / "ray", "here": tmp_path / "here"}
    for name, folder in folders.items():
        folder.mkdir()
        results = (
            cluster.pgn_results(folder, None) if name == "ray" else shards.run_here(folder, None)
        )
        totals = shards.convert(
            [str(source)], folder, results, 3, "utf-8", show_progress=False, ship_text=name == "ray"
        )
        assert (totals.shards, totals.counts["rows"]) == (4, 55)
    made = [
        {p.name: p.read_bytes() for p in sorted(folder.iterdir())} for folder in folders.values()
    ]
    assert made[0] == made[1]
    refused = run_cluster(ray_address, "pgn", "missing.pgn", "--out", "out", cwd=tmp_path)
    assert refused.returncode == 2 and "cannot read missing.pgn" in refused.stderr


TINY_ALPHAZERO = [
    *("--workers", 2, "--iterations", 2, "--games", 2, "--simulations", 8),
    *("--max-plies", 12, "--eval-games", 2),
]


def test_alphazero_on_actors_matches_the_process_run(ray_address, tmp_path):
    pytest.importorskip("torch")
    pytest.importorskip("matplotlib")
    alone = run("alphazero.py", *TINY_ALPHAZERO, "--out", tmp_path / "processes")
    assert alone.returncode == 0, alone.stderr
    trained = run_cluster(
        ray_address, "alphazero", *TINY_ALPHAZERO, "--out", tmp_path / "actors", cwd=tmp_path
    )
    assert trained.returncode == 0, trained.stderr
    assert "trained 2 iterations with 2 self-play actors in " in trained.stdout
    folders = [tmp_path / "processes", tmp_path / "actors"]
    # The second iteration's games come from the actors' searches of the first, reset.
    shards = [{p.name: p.read_bytes() for p in sorted(f.glob("shard-*.npz"))} for f in folders]
    assert list(shards[0]) == ["shard-000000.npz", "shard-000001.npz"]
    assert shards[0] == shards[1]
    # The same rows, so the same training and evaluation; only the timings differ.
    logs = [json.loads((f / "log.json").read_text()) for f in folders]
    for log in logs:
        for entry in log:
            del entry["self_play_s"]
    assert logs[0] == logs[1]
    assert (tmp_path / "actors" / "curves.png").read_bytes()[:4] == b"\x89PNG"


@pytest.mark.parametrize(
    "argv, message",
    [
        (["perft", "3", "--workers", "2"], "unrecognized arguments: --workers 2"),
        (["alphazero", "--wokers", "2"], "cluster.py alphazero: error: unrecognized arguments"),
        (["alphazero", "--workers", "0"], "--workers and --games must be 1 or more"),
    ],
    ids=["other-job", "misspelt", "no-workers"],
)
def test_refused_options_exit_before_ray_starts(argv, message, capsys):
    pytest.importorskip("torch")
    with pytest.raises(SystemExit) as stopped:
        cluster.main(argv)
    assert stopped.value.code == 2
    assert message in capsys.readouterr().err


def test_alphazero_refuses_more_actors_than_cpus(ray_address, tmp_path, capsys):
    pytest.importorskip("torch")
    args = cluster.check_alphazero(["--workers", "3", "--out", str(tmp_path)])
    with pytest.raises(SystemExit) as stopped:
        cluster.run_alphazero(args)
    assert stopped.value.code == 2
    assert "--workers 3 needs as many CPUs, and the cluster has 2" in capsys.readouterr().err
