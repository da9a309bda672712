#!/usr/bin/env python3
"""The PGN corpora of the PGN tests and bench lines, made or fetched once and cached in
~/.cache/zelto_chess_bench/pgn/ (ZELTO_BENCH_CACHE moves the cache):

    python bench/pgn_corpus.py                # all three, printing where they are
    python bench/pgn_corpus.py --games 3000   # the Stockfish games only, that many

- `stockfish`: self-play games of Stockfish (/usr/games/stockfish) at depth 1, from openings
  of a few seeded random moves, with a random move now and then, written out by python-chess
  with the comments a server writes ([%eval ...] [%clk ...]), a few NAGs and variations;
- `eco`: the ECO classification file of Debian's pgn-extract package (`dpkg -L pgn-extract`),
  two thousand short lines with comments;
- `python-chess`: every PGN text in python-chess's own PGN tests (tests/test_pgn.py of its
  source archive, `pip download --no-binary :all: --no-deps chess==2.0.0`), one file each:
  the odd cases its reader was built for. The source archive carries no data/pgn folder.

Each function returns None, with the reason in `why`, when its source is missing (no
Stockfish, no pgn-extract, no network for pip): the tests that need it skip.
"""

from __future__ import annotations

import argparse
import ast
import os
import random
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

STOCKFISH = "/usr/games/stockfish"
ECO_PACKAGE = "pgn-extract"
PYTHON_CHESS_SDIST = "chess==2.0.0"
DEFAULT_GAMES = 3000


def cache_dir() -> Path:
    root = Path(os.environ.get("ZELTO_BENCH_CACHE", Path.home() / ".cache" / "zelto_chess_bench"))
    path = root / "pgn"
    path.mkdir(parents=True, exist_ok=True)
    return path


class Missing:
    why = ""


def eco_pgn(missing: Missing | None = None) -> Path | None:
    """pgn-extract's eco.pgn, found through the package's file list."""
    try:
        listed = subprocess.run(
            ["dpkg", "-L", ECO_PACKAGE], capture_output=True, text=True, check=True
        ).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        listed = []
    found = [Path(p) for p in listed if p.endswith("/eco.pgn") and Path(p).is_file()]
    if not found and missing is not None:
        missing.why = f"no eco.pgn: apt-get install {ECO_PACKAGE}"
    return found[0] if found else None


def python_chess_texts(missing: Missing | None = None) -> list[Path] | None:
    """The PGN texts of python-chess's tests, one file each (fetched with pip once)."""
    folder = cache_dir() / "python-chess-tests"
    if folder.is_dir() and any(folder.iterdir()):
        return sorted(folder.glob("*.pgn"))
    with tempfile.TemporaryDirectory() as work:
        result = subprocess.run(
            [
                sys.executable,
                "-m",
                "pip",
                "download",
                "--no-binary",
                ":all:",
                "--no-deps",
                "--quiet",
                "-d",
                work,
                PYTHON_CHESS_SDIST,
            ],
            capture_output=True,
            text=True,
        )
        archives = list(Path(work).glob("chess-*.tar.gz"))
        if result.returncode != 0 or not archives:
            if missing is not None:
                missing.why = (
                    f"cannot fetch the {PYTHON_CHESS_SDIST} source archive with pip "
                    f"(offline?): {result.stderr.strip()[-200:]}"
                )
            return None
        with tarfile.open(archives[0]) as archive:
            member = next(m for m in archive.getmembers() if m.name.endswith("tests/test_pgn.py"))
            handle = archive.extractfile(member)
            assert handle is not None
            source = handle.read().decode("utf-8")
    texts = pgn_literals(source)
    staging = folder.with_name(folder.name + ".part")
    shutil.rmtree(staging, ignore_errors=True)
    staging.mkdir()
    for number, text in enumerate(texts):
        (staging / f"{number:03d}.pgn").write_text(text, encoding="utf-8", newline="")
    shutil.rmtree(folder, ignore_errors=True)
    staging.rename(folder)
    return sorted(folder.glob("*.pgn"))


PGN_SHAPE = re.compile(r"\[\w+ \"|\b1\.\s*[a-hNBRQKO]")


def pgn_literals(source: str) -> list[str]:
    """The string constants of a Python module that look like PGN text, each once."""
    seen: dict[str, None] = {}
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            if PGN_SHAPE.search(node.value) and len(node.value) > 8:
                seen.setdefault(node.value)
    return list(seen)


def stockfish_games(
    games: int = DEFAULT_GAMES, seed: int = 1, missing: Missing | None = None
) -> Path | None:
    """`games` Stockfish self-play games as one PGN file, made once per count and seed."""
    path = cache_dir() / f"stockfish-{games}-{seed}.pgn"
    if path.is_file():
        return path
    if shutil.which(STOCKFISH) is None:
        if missing is not None:
            missing.why = f"Stockfish not found at {STOCKFISH}: apt-get install stockfish"
        return None
    workers = max(1, min(8, len(os.sched_getaffinity(0)) - 2))
    with ThreadPoolExecutor(workers) as pool:
        parts = list(pool.map(lambda part: play_part(part, workers, games, seed), range(workers)))
    by_index = {index: text for part in parts for index, text in part.items()}
    temporary = path.with_suffix(".part")
    temporary.write_text("".join(by_index[i] for i in range(games)), encoding="utf-8")
    temporary.rename(path)
    return path


def play_part(part: int, parts: int, games: int, seed: int) -> dict[int, str]:
    """Games part, part + parts, ... of the run, each played by its own engine process."""
    engine = subprocess.Popen(
        [STOCKFISH], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1
    )
    try:
        send(engine, "uci", "uciok")
        return {index: play_game(engine, index, seed) for index in range(part, games, parts)}
    finally:
        assert engine.stdin is not None and engine.stdout is not None
        engine.stdin.write("quit\n")
        engine.stdin.close()
        engine.wait()
        engine.stdout.close()


def send(engine: subprocess.Popen[str], command: str, until: str) -> str:
    assert engine.stdin is not None and engine.stdout is not None
    engine.stdin.write(command + "\n")
    while True:
        line = engine.stdout.readline()
        if not line:
            raise RuntimeError(f"Stockfish stopped after {command!r}")
        if line.startswith(until):
            return line


def play_game(engine: subprocess.Popen[str], index: int, seed: int) -> str:
    import chess
    import chess.engine
    import chess.pgn

    rng = random.Random(f"{seed}:{index}")
    board = chess.Board()
    game = chess.pgn.Game()
    game.headers.update(
        Event="zelto_chess bench self-play",
        Site="localhost",
        Date="2026.01.01",
        Round=str(index + 1),
        White="Stockfish d1",
        Black="Stockfish d1",
        WhiteElo=str(rng.randint(1200, 2800)),
        BlackElo=str(rng.randint(1200, 2800)),
        TimeControl="180+0",
    )
    node: chess.pgn.GameNode = game
    clocks = [180.0, 180.0]
    opening = rng.randint(2, 8)
    while not board.is_game_over(claim_draw=True) and board.ply() < 300:
        legal = list(board.legal_moves)
        if board.ply() < opening or rng.random() < 0.05:
            move = rng.choice(legal)
        else:
            moves = " ".join(m.uci() for m in board.move_stack)
            engine_stdin = engine.stdin
            assert engine_stdin is not None
            engine_stdin.write(f"position startpos moves {moves}\n")
            reply = send(engine, "go depth 1", "bestmove")
            move = chess.Move.from_uci(reply.split()[1])
        if rng.random() < 0.02 and len(legal) > 1:
            other = rng.choice([m for m in legal if m != move])
            node.add_variation(other, comment="an alternative")
        clocks[board.ply() % 2] -= rng.uniform(0.5, 5.0)
        node = node.add_main_variation(move)
        node.set_clock(max(clocks[(board.ply()) % 2], 0.0))
        node.set_eval(chess.engine.PovScore(chess.engine.Cp(rng.randint(-300, 300)), chess.WHITE))
        if rng.random() < 0.03:
            node.nags.add(rng.choice([1, 2, 3, 4, 5, 6]))
        board.push(move)
    outcome = board.outcome(claim_draw=True)
    game.headers["Result"] = outcome.result() if outcome else "*"
    return str(game) + "\n\n"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Make or fetch the PGN corpora.")
    parser.add_argument(
        "--games",
        type=int,
        default=DEFAULT_GAMES,
        help=f"Stockfish games (default {DEFAULT_GAMES})",
    )
    args = parser.parse_args(argv)
    missing = Missing()
    print("stockfish:", stockfish_games(args.games, missing=missing) or missing.why)
    print("eco:", eco_pgn(missing) or missing.why)
    texts = python_chess_texts(missing)
    print("python-chess:", f"{len(texts)} texts in {texts[0].parent}" if texts else missing.why)
    return 0


if __name__ == "__main__":
    sys.exit(main())
