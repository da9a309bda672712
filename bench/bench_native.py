"""The native side of the benchmark: building and running native_perft, and driving Stockfish."""

from __future__ import annotations

import hashlib
import os
import re
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

NATIVE_LINE = re.compile(r"depth (\d+) nodes (\d+) time ([0-9.]+) s nps ([0-9.]+)")
MODE_LINE = re.compile(r"^mode (listing|counting)\b", re.MULTILINE)
# listing: every list of the last ply generated and its length taken, as `go perft` does;
# counting: the last ply counted in bulk without listing it, a shortcut.
MODES = ("listing", "counting")
STOCKFISH_PATHS = ("/usr/games/stockfish", "/usr/local/bin/stockfish")


@dataclass
class PerftRun:
    nodes: int
    seconds: float

    @property
    def nps(self) -> float:
        return self.nodes / self.seconds if self.seconds > 0 else float("inf")


def cache_dir(repo: Path) -> Path:
    """The build folder of one checkout: a CMake tree belongs to a single source folder."""
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    checkout = hashlib.sha256(str(repo.resolve()).encode()).hexdigest()[:12]
    return Path(base) / "zelto_chess_bench" / f"native-{checkout}"


def find_native(build_dir: Path) -> Path | None:
    """native_perft inside a build folder (the CMake tree itself, or a dev-build folder)."""
    for candidate in (build_dir, build_dir / "native_perft", build_dir / "cmake" / "native_perft"):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    return None


def build_native(repo: Path, build_dir: Path) -> tuple[Path | None, str]:
    """Configures and builds only the native_perft target (Release) into build_dir.

    Returns the executable, or None and the reason. Nothing is installed; a second run only
    rebuilds what changed.
    """
    cmake = shutil.which("cmake")
    if cmake is None:
        return None, "cmake not found (apt-get install cmake, or pip install cmake)"
    configure = [
        cmake,
        "-S",
        str(repo),
        "-B",
        str(build_dir),
        "-DCMAKE_BUILD_TYPE=Release",
        "-DZELTO_BUILD_BENCH=ON",
        "-DZELTO_PYTHON_MODULE=OFF",
    ]
    if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja"]
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
    build = [cmake, "--build", str(build_dir), "--target", "native_perft", "--parallel", jobs]
    for command in (configure, build):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            tail = "\n".join((result.stdout + result.stderr).strip().splitlines()[-15:])
            return None, f"`{' '.join(command)}` failed:\n{tail}"
    exe = find_native(build_dir)
    return (exe, "") if exe else (None, f"no native_perft in {build_dir} after the build")


class Modes(dict[str, "list[str] | None"]):
    """The arguments that select each perft mode of one native_perft, None where it has none."""

    why = ""  # why a mode is missing


COPY_LINE = re.compile(r"^copy (.+)$", re.MULTILINE)


def copy_of(exe: Path) -> str:
    """The copy of the listing functions this native_perft runs on this processor, if it says."""
    printed = _run(exe, ["1"])
    match = COPY_LINE.search(printed or "")
    return match.group(1) if match else ""


def probe_modes(exe: Path) -> Modes:
    """Which perfts this native_perft runs: a depth-1 perft of the start position in each mode.

    A build that takes --counting lists by default. An older build rejects the flag (it reads
    it as the depth): its only perft is the bulk count, and it has no listing one.
    """
    modes = Modes()
    default = _run(exe, ["1"])
    counting = _run(exe, ["--counting", "1"])
    default_mode = _mode_of(default)
    if (
        counting is not None
        and _mode_of(counting) in (None, "counting")
        and default_mode in (None, "listing")
    ):
        modes["listing"], modes["counting"] = [], ["--counting"]
    elif default is not None and default_mode in (None, "counting"):
        modes["listing"], modes["counting"] = None, []
        modes.why = (
            "this native_perft is an older build with no listing perft (it rejects "
            "--counting); rebuild it from a checkout that has one"
        )
    else:
        modes["listing"] = [] if default_mode == "listing" else None
        modes["counting"] = None
        modes.why = "this native_perft does not run that mode"
    return modes


def _run(exe: Path, arguments: list[str]) -> str | None:
    try:
        result = subprocess.run([str(exe), *arguments], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if result.returncode != 0 or NATIVE_LINE.search(result.stdout) is None:
        return None
    return result.stdout


def _mode_of(output: str | None) -> str | None:
    match = MODE_LINE.search(output or "")
    return match.group(1) if match else None


def run_native(
    exe: Path, fen: str, depth: int, mode: str = "listing", flags: list[str] | None = None
) -> PerftRun:
    """One native perft; the executable times the count itself (table building excluded)."""
    result = subprocess.run(
        [str(exe), *(flags or []), str(depth), *fen.split()],
        capture_output=True,
        text=True,
        timeout=900,
    )
    match = NATIVE_LINE.search(result.stdout)
    if result.returncode != 0 or match is None:
        raise RuntimeError(
            f"native_perft failed ({result.returncode}): "
            f"{result.stdout.strip()} {result.stderr.strip()}"
        )
    printed = _mode_of(result.stdout)
    if printed is not None and printed != mode:
        raise RuntimeError(f"native_perft ran the {printed} perft where {mode} was asked for")
    nodes, nps = int(match.group(2)), float(match.group(4))
    return PerftRun(nodes, nodes / nps if nps > 0 else float(match.group(3)))


def find_stockfish(explicit: str | None) -> str | None:
    if explicit:
        return explicit if os.access(explicit, os.X_OK) else None
    for path in STOCKFISH_PATHS:
        if os.access(path, os.X_OK):
            return path
    return shutil.which("stockfish")


class Stockfish:
    """One Stockfish process spoken to over UCI on its standard input and output."""

    def __init__(self, path: str) -> None:
        self.process = subprocess.Popen(
            [path],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
            bufsize=1,
        )
        self.name = "stockfish"
        self.send("uci")
        for line in self.lines_until("uciok"):
            if line.startswith("id name "):
                self.name = line[len("id name ") :]
        self.ready()

    def send(self, command: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def lines_until(self, prefix: str) -> list[str]:
        assert self.process.stdout is not None
        lines = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("stockfish closed its output")
            line = line.strip()
            lines.append(line)
            if line.startswith(prefix):
                return lines

    def ready(self) -> None:
        self.send("isready")
        self.lines_until("readyok")

    def perft(self, fen: str, depth: int) -> PerftRun:
        """`go perft` timed from the command to its "Nodes searched" line."""
        self.send(f"position fen {fen}")
        self.ready()
        start = time.perf_counter_ns()
        self.send(f"go perft {depth}")
        last = self.lines_until("Nodes searched:")[-1]
        seconds = (time.perf_counter_ns() - start) / 1e9
        return PerftRun(int(last.split(":")[1]), seconds)

    def close(self) -> None:
        try:
            self.send("quit")
            self.process.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
