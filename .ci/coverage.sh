#!/usr/bin/env bash
# Line, function and branch coverage of src/ by everything that tests it: builds the extension,
# the C++ core tests and the native fuzz targets' replay drivers with GCC's --coverage (Debug,
# so that every line and branch is where the source has it), then runs the C++ core tests, the
# pytest suite (all but the Ray tests, whose worker processes add nothing the others miss), a
# replay of every checked-in native fuzz corpus (fuzz/corpus/<target>/) and a short fixed-seed
# run of the Python-level fuzzers, and prints the coverage per file and in all with gcovr.
#   bash .ci/coverage.sh [WORK_DIR]      (default: a fresh temporary folder)
# PYTHON names the interpreter (default: python3); it needs the test requirements and gcovr
# (requirements-dev.txt). The tables are kept in WORK_DIR/coverage.txt, the totals line in
# WORK_DIR/summary.txt and gcovr's JSON in WORK_DIR/coverage.json.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/zelto-coverage.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
python=$("${PYTHON:-python3}" -c 'import sys; print(sys.executable)')
"$python" -m gcovr --version >/dev/null 2>&1 ||
    { echo "coverage: gcovr is not installed for $python (pip install gcovr)" >&2; exit 1; }

step() { printf '\n---- coverage: %s\n' "$*"; }

# gcov reads what GCC wrote: the build is GCC's even where the default compiler is another.
# NDEBUG, as in a release build: the asserts in the interpreter's inline functions (tuple and
# dict access) are no branches of this code, and the sources have none of their own.
step "build with --coverage into $work/module"
# The counters are updated atomically: VectorEnv's thread pool runs instrumented code on
# several threads at once, and plain updates race (gcov then reads negative counts).
flags="--coverage -fprofile-abs-path -fprofile-update=atomic -DNDEBUG"
CXX=${ZELTO_COVERAGE_CXX:-g++} PYTHON="$python" bash "$root/scripts/dev-build.sh" "$work/module" \
    -DCMAKE_BUILD_TYPE=Debug -DZELTO_BUILD_TESTS=ON -DZELTO_BUILD_FUZZ_REPLAY=ON \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=--coverage \
    -DCMAKE_MODULE_LINKER_FLAGS=--coverage >/dev/null
build="$work/module/cmake"
find "$build" -name '*.gcda' -delete

# The C++ tests and the replays run beside the pytest suite: every process adds its counts to
# the same .gcda files when it exits, under a lock.
step "C++ core tests and the replay of the native fuzz corpora, beside pytest"
(
    "$build/core_tests" | tail -n 1
    for driver in "$build"/fuzz/native/replay_*; do
        target=${driver##*/replay_}
        printf '%s: ' "$target"
        "$driver" "$root/fuzz/corpus/$target"
    done
) >"$work/native.log" 2>&1 &
native=$!

step "pytest (all but the Ray tests)"
# The whole log is kept; the run prints its last line, and the failures' summary when it fails.
if ! (cd "$root" && PYTHONPATH="$work/module" "$python" -m pytest -q -p no:cacheprovider -rfE \
    --ignore=tests/test_cluster.py >"$work/pytest.log" 2>&1); then
    sed -n '/short test summary info/,$p' "$work/pytest.log"
    echo "coverage: pytest failed (the whole log: $work/pytest.log)" >&2
    exit 1
fi
tail -n 1 "$work/pytest.log"

step "Python-level fuzzers, a short fixed-seed run"
PYTHONPATH="$work/module" "$python" "$root/fuzz/run.py" --work "$work/python-fuzz" --seed 1 \
    --jobs 1 --runs "${ZELTO_COVERAGE_FUZZ_RUNS:-3000}"

if ! wait "$native"; then
    cat "$work/native.log"
    echo "coverage: the C++ core tests or a replay failed" >&2
    exit 1
fi
cat "$work/native.log"

# Twice: with every branch gcov counts, and without the edges it adds for an exception out of
# each call that may throw by its declaration (Python's C functions and the lambdas included),
# which are no decisions of the code; see CONTRIBUTING.md ("Coverage").
step "gcovr"
# gcovr takes a count above 2^32 for gcov's wrap-around bug; the suite's own counts pass that
# (a list buffer's line in the move listing of every ply played), so the bound is 2^40, still
# far below what a wrapped count shows.
gcovr=("$python" -m gcovr --root "$root" --filter "$root/src/" --object-directory "$build"
    --gcov-ignore-parse-errors=negative_hits.warn_once_per_file
    --gcov-suspicious-hits-threshold 1099511627776 -j "$(nproc)")
"${gcovr[@]}" --json "$work/coverage.json" --json-summary "$work/coverage-summary.json" \
    --txt "$work/gcovr.txt"
"${gcovr[@]}" --exclude-throw-branches --json-summary "$work/coverage-summary-no-throw.json" \
    --txt "$work/gcovr-no-throw.txt"
"$python" "$root/.ci/coverage_table.py" "$work/coverage-summary.json" \
    "$work/coverage-summary-no-throw.json" "$work/coverage.json" | tee "$work/coverage.txt"
tail -n 1 "$work/coverage.txt" >"$work/summary.txt"
