#!/usr/bin/env bash
# Builds the C++ core tests with ThreadSanitizer and runs them: the thread pool's tests and the
# environments stepped on many threads, with send() and recv(), are what it looks at. Exits
# non-zero on any report. (The out-of-memory tests ask for more than any allocator gives: the
# sanitizer then returns null, as the system allocator does, instead of stopping.)
#   bash .ci/tsan.sh [WORK_DIR]      (default: a fresh temporary folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/zelto-tsan.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)

printf '\n---- tsan: build core_tests with -DZELTO_TSAN=ON into %s/core\n' "$work"
cmake -S "$root" -B "$work/core" -G Ninja -DZELTO_PYTHON_MODULE=OFF -DZELTO_BUILD_TESTS=ON \
    -DZELTO_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/core" --target core_tests >/dev/null

printf '\n---- tsan: C++ core tests\n'
log="$work/core.log"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1" "$work/core/core_tests" >"$log" 2>&1 ||
    { cat "$log"; exit 1; }
if grep -q 'WARNING: ThreadSanitizer' "$log"; then
    cat "$log" >&2
    echo "tsan: ThreadSanitizer reports found" >&2
    exit 1
fi
tail -n 1 "$log"
printf '\n---- tsan: clean\n'
