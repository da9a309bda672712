"""Refresh the pinned test and bench environments to today's releases, and run the suite on them.

    python3 scripts/refresh_pins.py [--python 3.11 ...] [--no-tests] [--work DIR]

The loose lists are the `.in` files: `requirements-test.in` (what the tests need) and
`bench/requirements.in` (the bench's peers). For each supported CPython found on the machine
this makes a fresh virtual environment, installs the newest releases those lists admit (and the
package itself), records `pip freeze`, and runs the whole test suite there. The records are
merged into the lock files that the README's test command, CI and the bench install from,
`requirements-test.txt` and `bench/requirements.txt`: one exact pin a package, with a
`python_version` marker where the interpreters got different releases (or only some got it).

The suite's result on each interpreter is printed at the end, and the exit status is 1 when one
of them failed: that failure is the drift between the old pins and today's releases, to be
mended before the new lock files are committed. The bench's environment is resolved on the
first two interpreters (EnvPool has wheels for the newer one only).
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SUPPORTED = ("3.11", "3.12", "3.13")
PACKAGE = "zelto_chess"


def find_python(minor: str) -> str | None:
    """The interpreter of one minor version: pyenv's builds first, then pythonX.Y on PATH."""
    root = Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv")) / "versions"
    candidates = sorted(root.glob(f"{minor}.*/bin/python{minor}"), reverse=True)
    candidates += [Path(p) / f"python{minor}" for p in os.environ.get("PATH", "").split(":") if p]
    for candidate in candidates:
        if not candidate.is_file():
            continue
        try:
            version = subprocess.run(
                [str(candidate), "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                capture_output=True,
                text=True,
                check=True,
            ).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            continue
        if version == minor:
            return str(candidate)
    return None


def freeze(
    python: str, venv: Path, requirements: list[Path], install_package: bool
) -> dict[str, str]:
    """Installs the newest releases the lists admit into a fresh venv; returns its freeze."""
    subprocess.run([python, "-m", "venv", "--clear", str(venv)], check=True)
    pip = [str(venv / "bin" / "python"), "-m", "pip"]
    command = [*pip, "install", "-q", "--upgrade"]
    for path in requirements:
        command += ["-r", str(path)]
    if install_package:
        command.append(str(ROOT))
    subprocess.run(command, check=True, cwd=ROOT)
    listed = subprocess.run(
        [*pip, "freeze", "--all", "--exclude", PACKAGE, "--exclude", "pip"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    pins: dict[str, str] = {}
    for line in listed.splitlines():
        match = re.fullmatch(r"([A-Za-z0-9_.\-]+)==([^\s;]+)", line.strip())
        if match:
            # A local label (torch's "+cpu") is left out: the plain version matches it.
            pins[canonical(match.group(1))] = match.group(2).split("+")[0]
    return pins


def canonical(name: str) -> str:
    return re.sub(r"[-_.]+", "-", name).lower()


def merged(freezes: dict[str, dict[str, str]]) -> list[str]:
    """One line a package, or one a version where the interpreters differ."""
    minors = list(freezes)
    names = sorted({name for pins in freezes.values() for name in pins})
    lines = []
    for name in names:
        versions = {minor: freezes[minor].get(name) for minor in minors}
        if len(set(versions.values())) == 1:
            lines.append(f"{name}=={versions[minors[0]]}")
            continue
        for minor, version in versions.items():
            if version is not None:
                lines.append(f'{name}=={version}; python_version == "{minor}"')
    return lines


def write_lock(path: Path, source: str, lines: list[str], minors: list[str]) -> None:
    header = [
        f"# The lock of {source}: exact releases known to pass, resolved on CPython",
        f"# {', '.join(minors)}. Made by scripts/refresh_pins.py; edit {source}, not this file.",
    ]
    path.write_text("\n".join(header + lines) + "\n", encoding="utf-8")


def run_suite(venv: Path, log: Path) -> tuple[bool, str]:
    with log.open("w", encoding="utf-8") as out:
        result = subprocess.run(
            [str(venv / "bin" / "python"), "-m", "pytest", "-q", "-p", "no:cacheprovider"],
            cwd=ROOT,
            stdout=out,
            stderr=subprocess.STDOUT,
            env={k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH")},
        )
    tail = log.read_text(encoding="utf-8").strip().splitlines()
    return result.returncode == 0, tail[-1] if tail else "(no output)"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--python", action="append", choices=SUPPORTED, help="only these")
    parser.add_argument("--no-tests", action="store_true", help="refresh the locks only")
    parser.add_argument("--work", type=Path, help="folder for the environments (default: temp)")
    args = parser.parse_args()
    work = args.work or Path(tempfile.mkdtemp(prefix="zelto-pins."))
    work.mkdir(parents=True, exist_ok=True)

    freezes: dict[str, dict[str, str]] = {}
    results: dict[str, str] = {}
    failed = False
    for minor in args.python or SUPPORTED:
        python = find_python(minor)
        if python is None:
            print(f"CPython {minor}: not found, left out of the lock", file=sys.stderr)
            continue
        venv = work / f"venv-{minor}"
        print(f"CPython {minor}: resolving the newest releases in {venv}", flush=True)
        freezes[minor] = freeze(python, venv, [ROOT / "requirements-test.in"], True)
        if not args.no_tests:
            passed, line = run_suite(venv, work / f"tests-{minor}.log")
            results[minor] = ("passed: " if passed else "FAILED: ") + line
            failed |= not passed
    if not freezes:
        print("no supported CPython found", file=sys.stderr)
        return 1
    minors = list(freezes)
    write_lock(ROOT / "requirements-test.txt", "requirements-test.in", merged(freezes), minors)

    # The bench's peers on the first two interpreters: some (EnvPool) have wheels for the newer
    # CPythons only.
    bench = {}
    for minor in minors[:2]:
        python = find_python(minor) or sys.executable
        venv = work / f"venv-bench-{minor}"
        bench[minor] = freeze(python, venv, [ROOT / "bench/requirements.in"], False)
    write_lock(ROOT / "bench/requirements.txt", "bench/requirements.in", merged(bench), list(bench))

    print("\nwrote requirements-test.txt and bench/requirements.txt")
    for minor, line in results.items():
        print(f"CPython {minor}: {line} (log: {work / f'tests-{minor}.log'})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
