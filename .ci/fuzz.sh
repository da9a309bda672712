#!/usr/bin/env bash
# Builds, with Clang, libFuzzer's counters, AddressSanitizer and UndefinedBehaviorSanitizer
# (-DZELTO_BUILD_FUZZ=ON), the native fuzz targets (fuzz/native/) and the extension, then:
#   1. runs every native target for a fixed number of inputs from its checked-in corpus
#      (fuzz/corpus/<target>/), all targets side by side with a fixed seed;
#   2. runs the Python-level atheris targets (fuzz/run.py) against that extension, which
#      gives atheris the core's edges, for a fixed number of inputs each.
# Fails on any crash, leak, timeout, mismatch or sanitizer report; prints each target's inputs
# and the edges and features of its corpus before and after, and writes those lines to
# WORK_DIR/summary.txt.
#   bash .ci/fuzz.sh [WORK_DIR]      (default: a fresh temporary folder)
# ZELTO_FUZZ_RUNS sets the inputs per native target, ZELTO_FUZZ_PYTHON_RUNS per atheris target
# (defaults below). PYTHON names the interpreter (default: python3), which needs the test
# requirements. Needs clang++ with libFuzzer; with CI=true it installs Debian's clang-14,
# libfuzzer-14-dev and libclang-rt-14-dev when they are missing. A longer run is one command,
# see CONTRIBUTING.md ("Fuzzing").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/zelto-fuzz.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
python=${PYTHON:-python3}

step() { printf '\n---- fuzz: %s\n' "$*"; }

# A clang++ that links a libFuzzer target: the default one, else clang++-14.
fuzzer_compiler() {
    local candidate probe="$work/probe"
    mkdir -p "$probe"
    printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
        'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' \
        >"$probe/probe.cpp"
    for candidate in clang++ clang++-14; do
        command -v "$candidate" >/dev/null || continue
        if "$candidate" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" \
            -o "$probe/probe" 2>/dev/null; then
            echo "$candidate"
            return 0
        fi
    done
    return 1
}

if ! cxx=$(fuzzer_compiler); then
    if [ "${CI:-}" = true ] && command -v apt-get >/dev/null; then
        step "installing clang-14 and libFuzzer (apt-get)"
        apt-get update -qq && apt-get install -y -qq clang-14 libfuzzer-14-dev libclang-rt-14-dev
        cxx=$(fuzzer_compiler) || { echo "fuzz: clang++ still cannot link libFuzzer" >&2; exit 1; }
    else
        echo "fuzz: no clang++ that links libFuzzer targets; on Debian or Ubuntu:" \
            "apt-get install clang-14 libfuzzer-14-dev libclang-rt-14-dev" >&2
        exit 1
    fi
fi

step "build with $cxx and -DZELTO_BUILD_FUZZ=ON into $work/build"
PYTHON="$python" bash "$root/scripts/dev-build.sh" "$work/build" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_BUILD_FUZZ=ON >/dev/null

# The work corpus starts empty, so that every run starts from the checked-in corpus alone and
# is the same run. Per input, push_pop runs a program of up to 64 calls and move_list lists every
# position in four copies: they get fewer inputs than the FEN reader, some 40 s each in all.
step "every target from its checked-in corpus, seed 1"
rm -rf "$work/corpus"
if [ -n "${ZELTO_FUZZ_RUNS:-}" ]; then
    runs=(--runs "$ZELTO_FUZZ_RUNS")
else
    runs=(--runs 200000 --runs push_pop=100000 --runs move_list=30000 --runs game=20000
          --runs vector_env=20000 --runs search=20000 --runs pgn_reader=60000
          --runs san_parse=60000)
fi
"$python" "$root/fuzz/native/run.py" --build "$work/build" --work "$work/corpus" --seed 1 \
    "${runs[@]}" | tee "$work/run.log"

step "atheris targets against the instrumented extension, seed 1"
rm -rf "$work/python-corpus"
"$python" "$root/fuzz/run.py" --instrumented "$work/build" --work "$work/python-corpus" \
    --seed 1 --jobs 1 --runs "${ZELTO_FUZZ_PYTHON_RUNS:-3000}" | tee -a "$work/run.log"
grep -E '^(native )?fuzz ' "$work/run.log" >"$work/summary.txt"
