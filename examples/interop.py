#!/usr/bin/env python3
"""Check zelto_chess against python-chess move by move, passing positions between them as FEN.

    python examples/interop.py                          # 20 random games from the start position
    python examples/interop.py --games 200 --seed 5 --max-plies 300
    python examples/interop.py --moves e2e4 a7a6 e4e5 d7d5 e5d6
    python examples/interop.py --fen "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -" --games 5

For programs that use both libraries (python-chess for game records, rules and display,
zelto_chess for fast move lists and planes), this plays games and at every position checks that:

- the legal move sets are the same (as coordinate texts, which both write alike);
- the two FENs describe the same position (first four fields; see `same_fen` for en passant);
- a FEN written by either library, read by the other, gives the same moves and the same FEN;
- the piece planes of `Board.bitboard()` match python-chess's piece masks;
- `reflect()` gives the position of python-chess's `Board.mirror()`;
- and at the end of each game, `pop()` takes every move back through the same positions.

It exits with status 0 when everything agrees, 1 at the first difference (printed with the moves
that led there) and 2, with one line on standard error, when a move given with --moves is legal
in neither, when a FEN cannot be read or has a side to move without its king, or when
python-chess is not installed (`pip install chess`).
"""

from __future__ import annotations

import argparse
import random
import sys
from typing import NoReturn

try:
    import chess
except ModuleNotFoundError:
    print("interop.py: this check needs python-chess: pip install chess", file=sys.stderr)
    sys.exit(2)

from zelto_chess import Board, MoveGenerator

START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"

# Plane order of Board.bitboard(): P N B R Q K for white, then the same for black.
PLANE_PIECES = [
    (colour, kind)
    for colour in (chess.WHITE, chess.BLACK)
    for kind in (chess.PAWN, chess.KNIGHT, chess.BISHOP, chess.ROOK, chess.QUEEN, chess.KING)
]


class Mismatch(Exception):
    pass


class IllegalMove(Exception):
    """A move given with --moves that neither library allows."""


def four_fields(fen: str) -> str:
    """Placement, side to move, castling, en passant: what zelto_chess reads and writes."""
    return " ".join(fen.split()[:4])


def same_fen(ours: str, theirs: chess.Board) -> bool:
    """Whether zelto_chess's fen() and python-chess's position agree.

    The two libraries write the en-passant field differently. zelto_chess keeps only the file of
    the last double pawn push and writes the square behind the pawn after every double push, as
    the FEN standard says. python-chess by default writes it only when a legal en-passant capture
    exists and writes "-" otherwise, while it keeps the square in `ep_square` either way. So the
    texts agree exactly with python-chess's `fen(en_passant="fen")`; against its default text the
    fourth field may be "-" on its side and the skipped square on ours.
    """
    if ours != four_fields(theirs.fen(en_passant="fen")):
        return False
    default = four_fields(theirs.fen())
    if ours == default:
        return True
    # Only the en-passant field may differ, and then python-chess must have written "-".
    return ours.split()[:3] == default.split()[:3] and default.split()[3] == "-"


def planes_from_python_chess(board: chess.Board) -> list[list[bool]]:
    """The twelve planes of Board.bitboard(), built from python-chess's piece masks."""
    planes = []
    for colour, kind in PLANE_PIECES:
        mask = board.pieces_mask(kind, colour)
        planes.append([bool(mask >> square & 1) for square in chess.SQUARES])
    return planes


def check_position(ours: Board, theirs: chess.Board, generator: MoveGenerator) -> list[str]:
    """Compares one position in both libraries; returns our legal moves in their fixed order."""
    fen = ours.fen()
    moves = generator(ours)
    if ours.fen() != fen:
        raise Mismatch(f"the move generator changed the board: {fen} -> {ours.fen()}")
    if len(set(moves)) != len(moves):
        raise Mismatch(f"duplicate moves in {moves}")
    expected = {move.uci() for move in theirs.legal_moves}
    if set(moves) != expected:
        raise Mismatch(
            f"legal moves differ: only zelto_chess {sorted(set(moves) - expected)}, "
            f"only python-chess {sorted(expected - set(moves))}"
        )
    if not same_fen(fen, theirs):
        raise Mismatch(f"FEN differs: zelto_chess {fen!r}, python-chess {theirs.fen()!r}")

    # Their FEN into our board: the counters are ignored, and a "-" for an en-passant square
    # that no pawn can take legally loses nothing, so the moves must be the same.
    from_theirs = Board(theirs.fen())
    if set(generator(from_theirs)) != expected:
        raise Mismatch(f"Board({theirs.fen()!r}) gives other moves")
    if from_theirs.fen() != four_fields(theirs.fen()):
        raise Mismatch(f"Board({theirs.fen()!r}).fen() is {from_theirs.fen()!r}")
    # Our FEN (four fields, no counters) into python-chess.
    from_ours = chess.Board(fen)
    if {move.uci() for move in from_ours.legal_moves} != expected:
        raise Mismatch(f"chess.Board({fen!r}) gives other moves")

    if ours.bitboard() != planes_from_python_chess(theirs):
        raise Mismatch(f"planes differ from python-chess's piece masks in {fen}")
    mirrored = ours.copy()
    mirrored.reflect()
    if not same_fen(mirrored.fen(), theirs.mirror()):
        raise Mismatch(
            f"reflect() gives {mirrored.fen()!r}, python-chess mirror() {theirs.mirror().fen()!r}"
        )
    return moves


def play(
    fen: str, generator: MoveGenerator, choose: random.Random | list[str], max_plies: int
) -> int:
    """Plays one game in both libraries, checking every position; returns its length in plies.

    `choose` is either a random source (a random legal move at each ply) or the list of moves to
    play; the game ends when it is used up, at the ply limit, or when no legal move is left.
    """
    ours = Board(fen)
    theirs = chess.Board(fen)
    played: list[str] = []
    try:
        while True:
            moves = check_position(ours, theirs, generator)
            if isinstance(choose, list):
                if len(played) == len(choose):
                    break
                move = choose[len(played)]
                if move not in moves:
                    raise IllegalMove(
                        f"{move} is not legal after {' '.join(played) or 'no moves'} from {fen}"
                    )
            else:
                if not moves or len(played) == max_plies:
                    break
                move = choose.choice(moves)
            ours.push(move)
            theirs.push_uci(move)
            played.append(move)
        plies = len(played)
        # Take the game back: pop() must retrace python-chess's positions one by one.
        while played:
            ours.pop()
            theirs.pop()
            played.pop()
            if not same_fen(ours.fen(), theirs):
                raise Mismatch(
                    f"after pop() zelto_chess has {ours.fen()!r}, python-chess {theirs.fen()!r}"
                )
    except Mismatch as problem:
        raise Mismatch(
            f"{problem}\n  start FEN: {fen}\n  moves: {' '.join(played) or '(none)'}"
        ) from None
    return plies


def fail(message: str) -> NoReturn:
    print(f"interop.py: {message}", file=sys.stderr)
    sys.exit(2)


def is_internal_fault(error: BaseException) -> bool:
    # zelto_chess's InternalFault derives from BaseException and is no module attribute.
    return type(error).__name__ == "InternalFault"


def check_start(fen: str) -> None:
    """Refuses, in one line, a start position that either library cannot play from."""
    try:
        Board(fen)
    except ValueError as error:
        fail(str(error))
    except BaseException as error:
        if not is_internal_fault(error):
            raise
        fail(f"zelto_chess cannot read FEN {fen!r}: {error}")
    try:
        theirs = chess.Board(fen)
    except ValueError as error:
        fail(f"python-chess cannot read FEN {fen!r}: {error}")
    if theirs.king(theirs.turn) is None and theirs.occupied_co[theirs.turn]:
        side = "white" if theirs.turn == chess.WHITE else "black"
        fail(
            f"cannot check {fen!r}: {side}, the side to move, has pieces but no king, and the "
            "zelto_chess move generator needs the king"
        )


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        description="Check zelto_chess against python-chess move by move."
    )
    parser.add_argument("--fen", default=START_FEN, help="start position (default: the usual)")
    parser.add_argument(
        "--moves",
        nargs="+",
        metavar="MOVE",
        help="play these moves (coordinate texts) instead of random games",
    )
    parser.add_argument("--games", type=int, default=20, help="random games (default 20)")
    parser.add_argument("--seed", type=int, default=0, help="random seed (default 0)")
    parser.add_argument(
        "--max-plies", type=int, default=200, help="plies per random game at most (default 200)"
    )
    args = parser.parse_args(argv)
    if args.games < 0 or args.max_plies < 0:
        parser.error("--games and --max-plies must be 0 or more")
    check_start(args.fen)

    generator = MoveGenerator()
    rng = random.Random(args.seed)
    runs: list[random.Random | list[str]] = [args.moves] if args.moves else [rng] * args.games
    positions = 0
    for index, choose in enumerate(runs, 1):
        try:
            plies = play(args.fen, generator, choose, args.max_plies)
        except Mismatch as problem:
            print(f"game {index}: MISMATCH: {problem}")
            return 1
        except IllegalMove as problem:
            print(f"interop.py: {problem}", file=sys.stderr)
            return 2
        except BaseException as error:
            if not is_internal_fault(error):
                raise
            fail(
                f"game {index}: zelto_chess failed (a side with pieces but no king to move?): "
                f"{error}"
            )
        positions += plies + 1
        print(f"game {index}: {plies} plies, agree")
    print(f"{len(runs)} games, {positions} positions: zelto_chess and python-chess agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
