#!/usr/bin/env bash
# Runs .ci/valgrind_workload.py (every method, every failing call, a few games, a small perft)
# under valgrind's memcheck against a private debug-info build, and fails if any error or
# definite leak has a frame in one of the package's extension modules. Errors of the interpreter itself are
# counted and shown in the summary but do not fail the run.
#   bash .ci/valgrind.sh [WORK_DIR]      (PYTHON names the interpreter; default python3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/zelto-valgrind.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
command -v valgrind >/dev/null || { echo "valgrind: valgrind is not installed" >&2; exit 1; }

PYTHON=${PYTHON:-python3} bash "$root/scripts/dev-build.sh" "$work/module" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
python=$("${PYTHON:-python3}" -c 'import sys; print(sys.executable)')

# PYTHONMALLOC=malloc: every Python object comes from malloc, where memcheck can see it. The
# workload takes the failing-call catalogues from tests/support/.
PYTHONMALLOC=malloc PYTHONPATH="$work/module:$root/tests/support" valgrind --tool=memcheck --leak-check=full \
    --show-leak-kinds=definite --errors-for-leak-kinds=definite --num-callers=40 \
    --xml=yes --xml-file="$work/memcheck.xml" \
    "$python" "$root/.ci/valgrind_workload.py"

python3 - "$work/memcheck.xml" <<'EOF'
import sys
import xml.etree.ElementTree as ET

errors = ET.parse(sys.argv[1]).getroot().findall("error")
ours, theirs = [], []
for error in errors:
    objects = [obj.text or "" for obj in error.iter("obj")]
    ours_here = any("zelto_chess" in obj or "zelto_rl" in obj for obj in objects)
    (ours if ours_here else theirs).append(error)
kinds = {}
for error in ours:
    kinds[error.findtext("kind")] = kinds.get(error.findtext("kind"), 0) + 1
print(f"valgrind: {len(errors)} memcheck errors and definite leaks in all, "
      f"{len(ours)} with a frame in the module, {len(theirs)} in the interpreter alone")
for error in ours:
    what = error.findtext("what") or error.findtext("xwhat/text")
    print(f"  {error.findtext('kind')}: {what}")
    for frame in error.iter("frame"):
        print(f"      {frame.findtext('fn')} ({frame.findtext('file') or frame.findtext('obj')}"
              f":{frame.findtext('line') or ''})")
sys.exit(1 if ours else 0)
EOF
