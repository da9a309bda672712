"""The type stubs: documentation for every class and method, and the types a checker sees."""

import ast
import subprocess
import sys
from pathlib import Path

import pytest
import zelto_chess
from type_checks import mypy_env, run_mypy

MODULE_DIR = Path(zelto_chess.__file__).resolve().parent
STUB = MODULE_DIR / "zelto_chess.pyi"


def stub_tree():
    if not STUB.exists():
        pytest.skip(f"no zelto_chess.pyi beside {zelto_chess.__file__}")
    return ast.parse(STUB.read_text(encoding="utf-8"))


def test_every_class_and_method_has_a_docstring():
    tree = stub_tree()
    assert ast.get_docstring(tree)
    classes = [node for node in tree.body if isinstance(node, ast.ClassDef)]
    assert sorted(c.name for c in classes) == sorted(zelto_chess.__all__)
    undocumented = [c.name for c in classes if not ast.get_docstring(c)]
    for cls in classes:
        methods = [n for n in cls.body if isinstance(n, ast.FunctionDef)]
        runtime = getattr(zelto_chess, cls.name)
        # Every public method of the runtime class is in the stub.
        public = {n for n in vars(runtime) if not n.startswith("_")}
        assert public <= {m.name for m in methods}, cls.name
        undocumented += [f"{cls.name}.{m.name}" for m in methods if not ast.get_docstring(m)]
    assert undocumented == []


def test_checker_sees_the_precise_types(tmp_path):
    status, output = run_mypy(
        tmp_path,
        """\
from typing import Literal
from zelto_chess import Board, MoveGenerator

board = Board()
side: Literal["white", "black"] = board.turn()
moves: list[str] = MoveGenerator()(board)
planes: list[list[bool]] = Board.bitboard_from_fen(board.fen())
white: Literal["white"] = board.turn()
board.push(1)
""",
    )
    assert status == 1
    errors = [line for line in output.splitlines() if ": error:" in line]
    assert [line.split(":")[1] for line in errors] == ["8", "9"], output


def test_the_python_code_passes_the_configured_strict_checks(tmp_path):
    """mypy over what pyproject.toml's [tool.mypy] names: the package's Python, the examples,
    the bench and the scripts."""
    root = Path(__file__).resolve().parent.parent
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache")],
        capture_output=True,
        text=True,
        env=mypy_env(),
        cwd=root,
        stdin=subprocess.DEVNULL,
        timeout=600,  # a run that does not end is a failure, not a stall of the suite
    )
    assert result.returncode == 0, result.stdout + result.stderr
