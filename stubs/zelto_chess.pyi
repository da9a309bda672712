"""Chess positions in twelve bitboards with undo history, and a legal move generator.

Squares are numbered 0 to 63 as 8 * rank + file: a1 = 0, h1 = 7, a8 = 56, h8 = 63.
Piece planes are listed in the order P N B R Q K p n b r q k (white pawn to black king).

Failures are exceptions: TypeError for arguments of the wrong count, name or type,
UnicodeEncodeError for text holding lone surrogates, ValueError ("Invalid fen: ..." or
"Invalid chess move: ...") for input the readers reject, and InternalFault for conditions
that are not tested ahead (an unknown placement character, a missing FEN field, pop() with
no history, a move from an empty square, move text that does not spell two squares).
InternalFault derives from BaseException, so `except Exception` does not catch it; the
class is not an attribute of the module.
"""

from typing import Literal, final

__all__ = ["Board", "MoveGenerator"]

@final
class Board:
    """One chess position: twelve piece bitboards, a flags word and the history of its moves.

    Not subclassable; instances have no __dict__ and no weak references. Equality is identity.
    """

    def __new__(cls, fen: str = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -") -> Board:
        """Read a board from FEN text.

        fen: placement, side to move ("w" or "b"), castling letters (K, Q, k, q in any order,
            or "-") and en-passant square, separated by any Unicode white space; later fields
            are ignored. The placement is not validated square by square: squares are counted
            from a1 upward and short or long ranks shift every later square. Only the first
            character of the en-passant field is read: a file letter "a" to "h" stores that
            file for the side to move, anything else stores nothing.

        Returns a new board with empty history.

        Raises ValueError "Invalid fen: Invalid side-to-move" or "Invalid fen: Invalid castling
        specifier"; InternalFault "Invalid piece type" for a placement character that is no
        piece letter, digit or "/", and "Expected a value, found none" when one of the first
        four fields is missing. The placement is checked before the other fields.
        """

    @staticmethod
    def bitboard_from_fen(fen: str) -> list[list[bool]]:
        """Read only the placement field of a FEN text, without building a board.

        fen: FEN text; the fields after the placement are neither read nor checked, so a bare
            placement such as "8/8/8/8/8/8/8/8" is accepted.

        Returns 12 new lists of 64 bools, one per piece kind (P N B R Q K p n b r q k), each
        indexed by square (a1 = 0 ... h8 = 63); the same as Board(fen).bitboard().

        Raises InternalFault "Invalid piece type" for an unknown placement character and
        "Expected a value, found none" for a text with no field at all. Never ValueError.
        """

    def fen(self) -> str:
        """Write the position as four-field FEN.

        Returns placement (eight ranks, rank 8 first, one digit per run of empty squares), side
        to move, castling rights in the order KQkq or "-", and the en-passant square ("e6"-like
        with white to move, "e3"-like with black to move) or "-", separated by single spaces.
        A square held by two pieces is written as the piece listed first in P N B R Q K p n b r q k.
        """

    def push(self, chess_move: str) -> None:
        """Apply a move given in coordinate notation, without any legality check.

        chess_move: four characters, from square and to square ("e2e4"), or five with a
            promotion letter n, b, r or q in either case ("e7e8q"). Captures, en passant (any
            diagonal pawn move onto a square without an opposing piece), castling (a king moving
            from the e file to the c or g file takes its rook along) and the loss of castling
            rights follow from the pieces on the board. A promotion letter on any other move is
            ignored.

        Returns None; the move can be taken back with pop().

        Raises ValueError "Invalid chess move: ..." for text of the wrong length, an unknown
        promotion letter, or a pawn reaching the first or last rank without a promotion letter;
        InternalFault for text that does not spell two squares, or when the from square is
        empty. A failed push leaves the board unchanged.
        """

    def pop(self) -> None:
        """Take back the most recent move that has not been taken back.

        Returns None; the pieces, side to move, castling rights and en-passant file are
        exactly as they were before that move.

        Raises InternalFault "Expected a value, found none" when there is no move to take back
        (a new, copied-from-new or just reflected board); the board is then unchanged.
        """

    def bitboard(self) -> list[list[bool]]:
        """Export the pieces of the current position.

        Returns 12 new lists of 64 bools, one per piece kind (P N B R Q K p n b r q k), each
        indexed by square (a1 = 0 ... h8 = 63). White is always planes 0 to 5 and rank 1 the
        first eight squares. The lists belong to the caller; later moves do not change them.
        """

    def turn(self) -> Literal["white", "black"]:
        """Returns "white" or "black": the side to move."""

    def reflect(self) -> None:
        """Mirror the position in place: ranks flipped top to bottom and colours exchanged.

        The side to move, castling rights and en-passant file follow the pieces; files stay
        where they are. Applying it twice restores the position.

        Returns None. The history is emptied: moves made before it can no longer be taken back.
        """

    def copy(self) -> Board:
        """Returns an independent board with the same position and the same history.

        The copy can take back the same moves as this board; moves on one leave the other
        unchanged.
        """

@final
class MoveGenerator:
    """Legal move generator with magic-bitboard attack tables built once, on construction.

    Not subclassable; instances have no __dict__ and no weak references.
    """

    def __new__(cls) -> MoveGenerator:
        """Build the attack tables. Takes no arguments; returns a new generator."""

    def __call__(self, board: Board) -> list[str]:
        """List the legal moves of the side to move.

        board: the position; it is used exclusively during the call and ends as it began.

        Returns a new list of moves in coordinate notation ("e2e4", promotions as "e7e8q"),
        in a fixed order: king steps and castling, knight steps, pawn moves, then rook-and-queen
        and bishop-and-queen slides.

        Raises TypeError when board is not a Board.
        """
