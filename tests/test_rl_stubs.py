"""The stubs of zelto_rl's native part: documentation for everything public, and the types a
checker sees through the package."""

import ast
from pathlib import Path

import pytest
import zelto_rl
from type_checks import run_mypy

PACKAGE = Path(zelto_rl.__file__).resolve().parent


def test_every_public_name_is_documented():
    stub = PACKAGE / "_native.pyi"
    if not stub.exists():
        pytest.skip(f"no _native.pyi in {PACKAGE}")
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    assert ast.get_docstring(tree)
    native = zelto_rl._native
    defined = {
        node.name: node for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))
    }
    public = {name for name in vars(native) if not name.startswith("_")}
    assert public <= set(defined)
    undocumented = [name for name, node in defined.items() if not ast.get_docstring(node)]
    for node in defined.values():
        if isinstance(node, ast.ClassDef):
            runtime = getattr(native, node.name)
            methods = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
            # A named tuple's field counts come with its base in the stubs.
            inherited = {"n_fields", "n_sequence_fields", "n_unnamed_fields"}
            names = {n for n in vars(runtime) if not n.startswith("_")} - inherited
            assert names <= set(methods), node.name
            undocumented += [
                f"{node.name}.{name}"
                for name, method in methods.items()
                if not name.startswith("_") and not ast.get_docstring(method)
            ]
    assert undocumented == []


def test_checker_sees_the_precise_types(tmp_path):
    status, output = run_mypy(
        tmp_path,
        """\
from typing import Literal
import numpy as np
import numpy.typing as npt
from zelto_chess import Board
from zelto_rl import Game, planes

game = Game()
moves: list[str] = game.legal_moves()
actions: npt.NDArray[np.int64] = game.legal_actions()
outcome = game.outcome(claim_draw=True)
if outcome is not None:
    how: str = outcome.termination
    winner: Literal["white", "black"] | None = outcome.winner
board: Board = game.board()
cells: npt.NDArray[np.bool_] = planes(board, side_to_move=True)
game.push(3)
clock: str = game.halfmove_clock
""",
    )
    assert status == 1
    errors = [line for line in output.splitlines() if ": error:" in line]
    assert [line.split(":")[1] for line in errors] == ["16", "17"], output
