#!/usr/bin/env bash
# Checks the package as users get it: builds a wheel and an sdist, checks what the wheel holds,
# installs the sdist into a fresh virtual environment and runs the test suite there against the
# installed module, from the unpacked sdist (which holds no importable zelto_chess of its own).
#   bash .ci/dist.sh [WORK_DIR]    (default: a temporary folder, removed afterwards)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=${PYTHON:-python3}
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore
unset PYTHONPATH

if [ $# -gt 0 ]; then
    mkdir -p "$1"
    work=$(cd "$1" && pwd)
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
rm -rf "$work/wheel" "$work/sdist" "$work/venv" "$work/unpacked"

step() { printf '\n---- dist: %s\n' "$*"; }
fail() { printf 'dist: %s\n' "$*" >&2; exit 1; }

step "build the wheel"
"$python" -m pip wheel --no-deps "$root" -w "$work/wheel"

step "build the sdist"
"$python" -c "import build" 2>/dev/null || "$python" -m pip install -q build
"$python" -m build --sdist --outdir "$work/sdist" "$root"

wheels=("$work"/wheel/*.whl)
sdists=("$work"/sdist/*.tar.gz)
[ ${#wheels[@]} = 1 ] && [ -f "${wheels[0]}" ] || fail "expected one wheel, found: ${wheels[*]}"
[ ${#sdists[@]} = 1 ] && [ -f "${sdists[0]}" ] || fail "expected one sdist, found: ${sdists[*]}"

step "check the archives"
"$python" - "${wheels[0]}" "${sdists[0]}" <<'PY'
import sys
import tarfile
import zipfile

wheel, sdist = sys.argv[1:]
problems = []

names = zipfile.ZipFile(wheel).namelist()
print(f"{wheel}:", *sorted(names), sep="\n  ")
top = {name for name in names if "/" not in name}
if not any(n.startswith("zelto_chess.") and n.endswith(".so") for n in top):
    problems.append("wheel: no zelto_chess extension module at the top level")
if "zelto_chess.pyi" not in top and "zelto_chess-stubs/__init__.pyi" not in names:
    problems.append("wheel: no zelto_chess.pyi stub")
if not any(n == "py.typed" or n.endswith("/py.typed") for n in names):
    problems.append("wheel: no py.typed marker")
for needed in ["zelto_rl/__init__.py", "zelto_rl/_native.pyi", "zelto_rl/py.typed"]:
    if needed not in names:
        problems.append(f"wheel: no {needed}")
if not any(n.startswith("zelto_rl/_native.") and n.endswith(".so") for n in names):
    problems.append("wheel: no zelto_rl._native extension module")
if not any(n.endswith(".dist-info/METADATA") for n in names):
    problems.append("wheel: no METADATA")
if not any(".dist-info/" in n and "LICENSE" in n for n in names):
    problems.append("wheel: no licence file")

with tarfile.open(sdist) as archive:
    members = archive.getnames()
prefix = members[0].split("/")[0]
inside = {m[len(prefix) + 1:] for m in members if m.startswith(prefix + "/")}
for needed in ["pyproject.toml", "CMakeLists.txt", "README.md", "LICENSE", "src/bindings/zelto_chess/module.cpp",
               "stubs/zelto_chess.pyi", "stubs/py.typed", "src/bindings/zelto_rl/module.cpp",
               "python/zelto_rl/__init__.py", "python/zelto_rl/_native.pyi", "tests/conftest.py",
               "tests/test_examples.py", "examples/perft.py"]:
    if needed not in inside:
        problems.append(f"sdist: {needed} is missing")

for problem in problems:
    print("dist:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

step "install the sdist into a fresh virtual environment"
"$python" -m venv "$work/venv"
venv_python="$work/venv/bin/python"
"$venv_python" -m pip install -q -r "$root/requirements-test.txt"
"$venv_python" -m pip install "${sdists[0]}"

step "run the tests against the installed package"
mkdir -p "$work/unpacked"
tar -xzf "${sdists[0]}" -C "$work/unpacked"
source_dir=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
cd "$source_dir"
"$venv_python" - <<'PY'
import sys
import sysconfig

import zelto_chess
import zelto_rl

for module in (zelto_chess, zelto_rl):
    where = module.__file__
    print("testing", where)
    if not where.startswith(sysconfig.get_paths()["platlib"]):
        sys.exit(f"dist: {module.__name__} was imported from {where}, not from the virtual "
                 "environment")
PY

step "the installed stubs are found by mypy and agree with the module"
(cd "$work" && "$venv_python" -m mypy.stubtest zelto_chess zelto_rl)

step "the test suite"
"$venv_python" -m pytest -p no:cacheprovider

step "the package passed"
