#!/usr/bin/env bash
# Builds the C++ core tests and the replay drivers of the threaded fuzz targets with
# ThreadSanitizer and runs them: the thread pool's tests and the environments stepped on many
# threads, with send() and recv(), are what it looks at, and the vector_env corpus drives
# threaded step, send/recv, reset and fault sequences, the search corpus the tree search. Exits
# non-zero on any report. (The out-of-memory tests ask for more than any allocator gives: the
# sanitizer then returns null, as the system allocator does, instead of stopping.)
#   bash .ci/tsan.sh [WORK_DIR]      (default: a fresh temporary folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/zelto-tsan.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
replays=(vector_env search)

printf '\n---- tsan: build core_tests and replay drivers with -DZELTO_TSAN=ON into %s/core\n' "$work"
cmake -S "$root" -B "$work/core" -G Ninja -DZELTO_PYTHON_MODULE=OFF -DZELTO_BUILD_TESTS=ON \
    -DZELTO_BUILD_FUZZ_REPLAY=ON -DZELTO_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/core" --target core_tests "${replays[@]/#/replay_}" >/dev/null

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1"
# Runs a command into a log; fails on a non-zero exit or on any ThreadSanitizer report.
run_clean() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log"; exit 1; }
    if grep -q 'WARNING: ThreadSanitizer' "$log"; then
        cat "$log" >&2
        echo "tsan: ThreadSanitizer reports found" >&2
        exit 1
    fi
    tail -n 1 "$log"
}

printf '\n---- tsan: C++ core tests\n'
run_clean "$work/core.log" "$work/core/core_tests"

# Each corpus a few times over: a race shows only in some interleavings, and a pass takes
# under a second.
for name in "${replays[@]}"; do
    printf '\n---- tsan: replay_%s over fuzz/corpus/%s, 5 passes\n' "$name" "$name"
    for pass in 1 2 3 4 5; do
        run_clean "$work/replay_$name.$pass.log" "$work/core/fuzz/native/replay_$name" \
            "$root/fuzz/corpus/$name"
    done
done
printf '\n---- tsan: clean\n'
