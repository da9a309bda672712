"""Peak resident memory of one move generator and of many boards, measured in this fresh process.

    python bench/bench_memory.py zelto|python-chess COUNT FEN_FILE

Prints one JSON object: the peak RSS (KiB) after the imports (the baseline), after building the
generator, and after building COUNT boards from the FENs of FEN_FILE taken in turn.
"""

from __future__ import annotations

import json
import resource
import sys
from collections.abc import Callable
from typing import Any


def peak_kib() -> int:
    """The peak resident set of this process, in KiB.

    On Linux this is VmHWM, the high-water mark of this program's own memory map. ru_maxrss
    would also count the resident pages of the parent that forked this process, since the
    child's map held them until exec: with a large parent the baseline would hide everything.
    """
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB on Linux


def main() -> None:
    side, count, fen_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(fen_file, encoding="utf-8") as f:
        fens = [line.strip() for line in f if line.strip()]
    make_board: Callable[[str], Any]
    make_generator: Callable[[], Any]
    if side == "zelto":
        import zelto_chess

        make_board = zelto_chess.Board
        make_generator = zelto_chess.MoveGenerator
    else:
        import chess

        make_board = chess.Board
        make_generator = object  # python-chess has no generator to build

    report = {"baseline_kib": peak_kib()}
    generator = make_generator()
    report["generator_kib"] = peak_kib()
    boards = [make_board(fens[i % len(fens)]) for i in range(count)]
    report["boards_kib"] = peak_kib()
    report["boards"] = len(boards)
    del generator
    print(json.dumps(report))


if __name__ == "__main__":
    main()
