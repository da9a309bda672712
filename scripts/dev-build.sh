#!/usr/bin/env bash
# Builds the extension into a private folder for the edit-build-test loop, without installing:
#   scripts/dev-build.sh DIR [extra cmake options...]
#   PYTHONPATH=DIR python -m pytest
# PYTHON names the interpreter to build for (default: python3 on PATH).
set -euo pipefail
out=${1:?usage: scripts/dev-build.sh DIR [cmake options]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
python_exe=$("${PYTHON:-python3}" -c 'import sys; print(sys.executable)')
cmake -S "$root" -B "$out/cmake" -G Ninja -DPython_EXECUTABLE="$python_exe" \
    -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$out" "$@" >/dev/null
cmake --build "$out/cmake"
cp "$root/stubs/zelto_chess.pyi" "$root/stubs/py.typed" "$out/" 2>/dev/null || true
# zelto_rl's Python modules are linked, not copied, so that editing one needs no rebuild.
if [ -d "$out/zelto_rl" ]; then
    for file in "$root"/python/zelto_rl/*; do
        ln -sf "$file" "$out/zelto_rl/"
    done
fi
