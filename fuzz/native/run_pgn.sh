#!/usr/bin/env bash
# Builds the PGN reader's and the SAN reader's libFuzzer targets with Clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer; the core compiled with them) and runs each:
#   bash fuzz/native/run_pgn.sh [SECONDS] [WORK_DIR]
# The corpus grows in WORK_DIR/corpus/NAME (default fuzz/corpus-work/native), seeded from
# fuzz/native/seeds/NAME; a failing input is saved there as crash-*.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
work=${2:-$root/fuzz/corpus-work/native}
clang=${CXX:-clang++}
mkdir -p "$work/bin"
mapfile -t core < <(ls "$root"/src/{chess_move,board,move_generator,game,pgn}/*.cpp)
for name in pgn_reader san_parse; do
    "$clang" -std=c++20 -O1 -g -fno-omit-frame-pointer \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -I"$root/src" "$root/fuzz/native/$name.cpp" "${core[@]}" -o "$work/bin/fuzz_$name"
    mkdir -p "$work/corpus/$name"
    "$work/bin/fuzz_$name" -max_total_time="$seconds" -dict="$root/fuzz/native/$name.dict" \
        -artifact_prefix="$work/corpus/$name/" "$work/corpus/$name" \
        "$root/fuzz/native/seeds/$name"
done
