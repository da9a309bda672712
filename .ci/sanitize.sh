#!/usr/bin/env bash
# Builds the extension and the C++ core tests with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs, against that build: the C++ core tests (leak checking on), the pytest suite (all but
# the Ray tests) and a short fixed-seed fuzz run of every fuzz target. Exits non-zero on any
# sanitizer report.
#   bash .ci/sanitize.sh [WORK_DIR]      (default: a fresh temporary folder)
# PYTHON names the interpreter (default: python3); it needs the test requirements. Run it from
# an environment without an editable install of zelto_chess, whose finder would win over the
# sanitized build (the import check below says so).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/zelto-sanitize.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
reports="$work/reports"
rm -rf "$reports"
mkdir -p "$reports"

step() { printf '\n---- sanitize: %s\n' "$*"; }

step "build with -DZELTO_SANITIZE=ON into $work/module"
PYTHON=${PYTHON:-python3} bash "$root/scripts/dev-build.sh" "$work/module" -DZELTO_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake -S "$root" -B "$work/core" -G Ninja -DZELTO_PYTHON_MODULE=OFF -DZELTO_BUILD_TESTS=ON \
    -DZELTO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/core" --target core_tests >/dev/null

# A report ends the process with a non-zero status. Reports also go to files under $reports
# (AddressSanitizer) and to the step logs, which are searched at the end, so that a report from
# a child process whose status nobody looked at still fails the run.
common_asan="abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1"
common_asan+=":strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
logged() {
    local log="$reports/$1.log"
    shift
    "$@" 2>&1 | tee "$log"
    return "${PIPESTATUS[0]}"
}

step "C++ core tests (leak checking on)"
ASAN_OPTIONS="$common_asan:detect_leaks=1:log_path=$reports/asan-core" \
    "$work/core/core_tests" >"$reports/core.out" 2>&1 || { cat "$reports/core.out"; exit 1; }
tail -n 1 "$reports/core.out"

# pytest runs with --capture=sys so that a report written to the stderr file descriptor just
# before an abort reaches the log instead of dying in pytest's capture buffer.
# The interpreter is not built with the sanitizers, so their runtime must be loaded first;
# PYTHONMALLOC=malloc sends every Python object through it too. The interpreter keeps objects
# alive until exit by design, so leak checking is off for it: tests/test_leaks.py and
# .ci/valgrind.sh look for leaks instead.
runtime="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
for lib in ${runtime//:/ }; do
    [ -f "$lib" ] || { echo "sanitize: runtime library $lib not found" >&2; exit 1; }
done
# The interpreter itself, not a launcher script that would run under the runtime too.
python=$("${PYTHON:-python3}" -c 'import sys; print(sys.executable)')
run_sanitized() {
    env LD_PRELOAD="$runtime" PYTHONMALLOC=malloc PYTHONPATH="$work/module" \
        ASAN_OPTIONS="$common_asan:detect_leaks=0:log_path=$reports/asan" "$@"
}

step "import check"
run_sanitized "$python" - "$work/module" <<'PY'
import os, sys
expected = sys.argv[1]
try:
    import zelto_chess
except ImportError as error:
    sys.exit(f"sanitize: import zelto_chess failed: {error} (expected the build in {expected})")
found = getattr(zelto_chess, "__file__", None) or repr(zelto_chess)
if os.path.dirname(os.path.abspath(found)) != expected:
    sys.exit(f"sanitize: import zelto_chess found {found}, expected the sanitized build in "
             f"{expected}/. An editable install (pip install -e .) in this environment takes "
             "precedence over PYTHONPATH: run this check from an environment without one, "
             "e.g. a fresh virtual environment, or pip uninstall zelto_chess first.")
print(f"sanitize: testing {found}")
PY

# The Ray tests are left out here (they run in every per-version step): the preloaded runtime
# reaches Ray's own worker processes, which stop in Ray's code (a use-after-free in its
# process-title setup) before they register, and the test then waits for them for ever.
step "pytest under the sanitizers"
(cd "$root" && logged pytest run_sanitized "$python" -m pytest -q -p no:cacheprovider --capture=sys \
    --ignore=tests/test_cluster.py)

step "short fuzz run under the sanitizers (fixed seed)"
rm -rf "$work/fuzz"
logged fuzz run_sanitized "$python" "$root/fuzz/run.py" --work "$work/fuzz" --seed 1 --jobs 1 \
    --runs "${ZELTO_FUZZ_RUNS:-8000}" --seconds "${ZELTO_FUZZ_SECONDS:-40}"
cat "$work"/fuzz/*/fuzz-*.log >"$reports/fuzz-jobs.log"

pattern='ERROR: (Address|Leak|Undefined)Sanitizer|runtime error: |SUMMARY: (Address|Undefined)'
if compgen -G "$reports/asan*" >/dev/null || grep -Eq "$pattern" "$reports"/*.log; then
    echo "sanitize: sanitizer reports found:" >&2
    grep -El "$pattern" "$reports"/*.log >&2 || true
    cat "$reports"/asan* 2>/dev/null >&2 || true
    exit 1
fi
step "clean: no sanitizer reports"
