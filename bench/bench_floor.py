"""The C floor of the benchmark: bench/floor/floor.c, compiled for this interpreter and loaded.

The extension has no chess in it: for each Python-level operation it produces a result of the
same shape through the same kind of C-API call, as cheaply as the API allows. It is built with
a plain compiler call against the interpreter's headers into a cache folder, once per source
text and interpreter, and never installed.
"""

from __future__ import annotations

import hashlib
import importlib.machinery
import importlib.util
import os
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path
from types import ModuleType

SOURCE = Path(__file__).resolve().parent / "floor" / "floor.c"
MODULE = "zelto_floor"


def cache_dir() -> Path:
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return Path(base) / "zelto_chess_bench" / "floor"


def compiler() -> list[str] | None:
    """The C compiler: $CC, the one the interpreter was built with, or cc / gcc / clang."""
    for command in (os.environ.get("CC"), sysconfig.get_config_var("CC")):
        if command and shutil.which(shlex.split(command)[0]):
            return shlex.split(command)
    for name in ("cc", "gcc", "clang"):
        if shutil.which(name):
            return [name]
    return None


def build(directory: Path | None = None) -> tuple[ModuleType | None, str]:
    """The floor module, built if needed; or None and why it could not be built."""
    cc = compiler()
    if cc is None:
        return None, "no C compiler found (apt-get install gcc, or set CC)"
    include = sysconfig.get_paths()["include"]
    if not (Path(include) / "Python.h").is_file():
        return None, f"no Python.h in {include} (install the interpreter's development headers)"
    source = SOURCE.read_bytes()
    key = hashlib.sha256(source + sys.version.encode() + include.encode()).hexdigest()[:16]
    suffix = sysconfig.get_config_var("EXT_SUFFIX") or ".so"
    target = (directory or cache_dir()) / key / f"{MODULE}{suffix}"
    if not target.is_file():
        target.parent.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=target.parent) as scratch:
            built = Path(scratch) / target.name
            command = [
                *cc,
                "-O2",
                "-shared",
                "-fPIC",
                "-Wall",
                "-Wextra",
                f"-I{include}",
                str(SOURCE),
                "-o",
                str(built),
            ]
            result = subprocess.run(command, capture_output=True, text=True)
            if result.returncode != 0:
                output = (result.stdout + result.stderr).strip().splitlines()
                first_error = next((line for line in output if "error" in line), "")
                return None, (
                    f"`{' '.join(cc)}` could not compile {SOURCE.name} (exit status "
                    f"{result.returncode}){': ' + first_error if first_error else ''}; "
                    f"set CC to another compiler"
                )
            os.replace(built, target)  # atomic: a concurrent run sees all of it or nothing
    loader = importlib.machinery.ExtensionFileLoader(MODULE, str(target))
    spec = importlib.util.spec_from_file_location(MODULE, target, loader=loader)
    if spec is None:
        return None, f"cannot load {target}"
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module, ""
