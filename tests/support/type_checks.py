"""mypy runs over code that imports the modules under test."""

import importlib.util
import os
import site
import subprocess
import sys
from pathlib import Path

import pytest
import zelto_chess


def mypy_env():
    """The environment for a mypy run over code that imports the module under test, or a skip
    when mypy is not installed."""
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    env = dict(os.environ)
    module_dir = Path(zelto_chess.__file__).resolve().parent
    site_dirs = {Path(p).resolve() for p in [*site.getsitepackages(), site.getusersitepackages()]}
    if module_dir not in site_dirs:
        # A development build (scripts/dev-build.sh) keeps the stubs beside the module; an
        # installed package must be found by mypy on its own.
        env["MYPYPATH"] = str(module_dir)
    return env


def run_mypy(tmp_path, source):
    env = mypy_env()
    program = tmp_path / "program.py"
    program.write_text(source, encoding="utf-8")
    result = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--strict",
            "--no-error-summary",
            "--cache-dir",
            str(tmp_path / "cache"),
            str(program),
        ],
        capture_output=True,
        text=True,
        env=env,
        cwd=tmp_path,
        stdin=subprocess.DEVNULL,
    )
    return result.returncode, result.stdout.replace(str(program), "program.py")
