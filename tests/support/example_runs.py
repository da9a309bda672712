"""The example programs run as a user runs them, each as a script in its own interpreter that
imports the same build as the tests."""

import os
import subprocess
import sys
from pathlib import Path

import zelto_chess

ROOT = Path(__file__).resolve().parent.parent.parent
EXAMPLES = ROOT / "examples"
MODULE_DIR = Path(zelto_chess.__file__).resolve().parent


def example_env():
    """The environment for a script: it must import the same build as these tests."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(MODULE_DIR), env.get("PYTHONPATH")]))
    return env


def run(script, *args, cwd=None):
    return subprocess.run(
        [sys.executable, str(EXAMPLES / script), *map(str, args)],
        capture_output=True,
        text=True,
        env=example_env(),
        cwd=cwd,
        stdin=subprocess.DEVNULL,
    )
