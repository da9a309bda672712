"""Builds the C++ tests of the chess core (tests/cpp/) and runs them."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_core_tests_pass(tmp_path_factory):
    missing = [tool for tool in ("cmake", "ninja") if shutil.which(tool) is None]
    if missing:
        pytest.skip(f"needs {' and '.join(missing)} on PATH")
    build = tmp_path_factory.mktemp("core-tests")
    configure = [
        "cmake",
        "-S",
        str(ROOT),
        "-B",
        str(build),
        "-G",
        "Ninja",
        "-DZELTO_PYTHON_MODULE=OFF",
        "-DZELTO_BUILD_TESTS=ON",
    ]
    for command in (configure, ["cmake", "--build", str(build), "--target", "core_tests"]):
        done = subprocess.run(command, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr

    # The plain build runs without a sanitizer runtime that this process may have preloaded
    # (the sanitizer job runs these tests so, and core_tests under the sanitizers on its own):
    # that runtime ends a plain build's process at an allocation it cannot serve, where the
    # tests expect std::bad_alloc.
    env = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    run = subprocess.run([str(build / "core_tests")], capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stdout + run.stderr
    last = run.stdout.splitlines()[-1]
    assert re.fullmatch(r"[1-9]\d* passed, 0 failed", last), run.stdout
