"""The native part of zelto_rl: piece planes into NumPy, whole games and the action encoding.

Squares are numbered 0 to 63 as 8 * rank + file (a1 = 0, h8 = 63); planes come in the order
P N B R Q K p n b r q k, each as [rank][file] with rank 1 first.

Bad arguments raise TypeError (wrong type) or ValueError (wrong value, an illegal move or
action, a FEN that does not read or names a position no game can reach) and change nothing.
"""

from collections.abc import Sequence
from typing import Final, Literal, TypeAlias, final

from _typeshed import structseq

import numpy as np
import numpy.typing as npt
from zelto_chess import Board

_PlanesOut: TypeAlias = npt.NDArray[np.bool_] | npt.NDArray[np.uint8]
_MaskOut: TypeAlias = npt.NDArray[np.int8] | npt.NDArray[np.uint8] | npt.NDArray[np.bool_]

_Termination: TypeAlias = Literal[
    "checkmate",
    "stalemate",
    "insufficient_material",
    "seventyfive_moves",
    "fivefold_repetition",
    "fifty_moves",
    "threefold_repetition",
]

def planes(
    board: Board, out: _PlanesOut | None = None, *, side_to_move: bool = False
) -> npt.NDArray[np.bool_]:
    """The twelve piece planes of a board as a (12, 8, 8) array: [piece][rank][file].

    board: a zelto_chess.Board; it is only read.
    out: a writable C-contiguous bool or uint8 array of shape (12, 8, 8) to fill and return
        (a slice of a batch, say); by default a new bool array.
    side_to_move: with black to move, the planes of the mirrored position with colours
        exchanged, as reflect() on a copy gives: the side to move is always planes 0 to 5 and
        its pawns advance towards rank 8. With white to move the planes are as they are.

    Equal to numpy.array(board.bitboard(), dtype=bool).reshape(12, 8, 8).
    """

def planes_batch(
    boards: Sequence[Board], out: _PlanesOut | None = None, *, side_to_move: bool = False
) -> npt.NDArray[np.bool_]:
    """The planes of many boards in one call, as an (N, 12, 8, 8) array.

    out: a writable C-contiguous bool or uint8 array of shape (M, 12, 8, 8) with M >= N; the
        first N rows are filled and returned (out itself when M == N, else out[:N]).
    Every item is checked before anything is written.
    """

@final
class Outcome(structseq[str | None], tuple[_Termination, Literal["white", "black"] | None]):
    """How a game ended: the termination and the winner (None for a draw), a named tuple."""

    __match_args__: Final = ("termination", "winner")
    @property
    def termination(self) -> _Termination:
        """How the game ended: "checkmate", "stalemate", "insufficient_material",
        "seventyfive_moves", "fivefold_repetition", "fifty_moves" or "threefold_repetition"."""

    @property
    def winner(self) -> Literal["white", "black"] | None:
        """The side that won (checkmate), or None for a draw."""

@final
class Game:
    """A whole game: a position with its halfmove clock, fullmove number and the history of
    positions, the rules that end a game, and the 4672-action policy encoding.

    The rules are those of python-chess: outcome(), can_claim_draw(),
    is_insufficient_material(), and repetitions counted on the placement, the side to move,
    the castling rights and an en-passant square only while a capture there is legal.
    All games share one move generator, built when the module is imported.

    Not subclassable; equality is identity.
    """

    def __new__(
        cls, fen: str = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
    ) -> Game:
        """A game from FEN text: what zelto_chess.Board(fen) reads, then the halfmove clock
        and the fullmove number when present (default 0 and 1; a fullmove number of 0 reads
        as 1).

        Raises ValueError "Invalid fen: ..." for a text that does not read (the texts of
        Board(fen), an en-passant square that is not the square behind a pawn that has just
        advanced two squares, a counter that is not a decimal number, a seventh field), and
        "Invalid position: ..." for a position no game can reach: a side without exactly one
        king, a pawn on the first or last rank, the side not to move in check, two pieces on
        one square. Castling rights whose king or rook is not on its square are dropped.
        """

    @property
    def halfmove_clock(self) -> int:
        """Plies since the last capture or pawn move."""

    @property
    def fullmove_number(self) -> int:
        """The move number: 1 at the start, one more after each black move."""

    def push(self, move: str) -> None:
        """Play a legal move given in coordinate notation ("e2e4", "e7e8q", castling as the
        king's move "e1g1"). Raises ValueError for text that is no move or a move that is not
        legal here; the game is unchanged."""

    def pop(self) -> str:
        """Take back the last move and return it. Raises ValueError when no move was played."""

    def legal_moves(self) -> list[str]:
        """The legal moves, in the order zelto_chess.MoveGenerator lists them for board()."""

    def moves(self) -> list[str]:
        """The moves played since the game was made, in order."""

    def is_check(self) -> bool:
        """Whether the side to move is in check."""

    def is_insufficient_material(self) -> bool:
        """Whether neither side has the material to mate, whatever the moves."""

    def can_claim_draw(self) -> bool:
        """Whether the side to move may claim a draw: by the fifty-move rule, or by threefold
        repetition (now, or after one of its moves)."""

    def outcome(self, *, claim_draw: bool = False) -> Outcome | None:
        """How the game has ended, or None: checkmate, stalemate, insufficient material, the
        seventy-five-move rule, fivefold repetition and, with claim_draw, the fifty-move rule
        and threefold repetition, tested in that order."""

    def turn(self) -> Literal["white", "black"]:
        """The side to move."""

    def fen(self) -> str:
        """The position as six-field FEN: the four fields zelto_chess.Board.fen() writes, then
        the halfmove clock and the fullmove number."""

    def board(self) -> Board:
        """A new zelto_chess.Board of the position, with the moves of the game as its history."""

    def copy(self) -> Game:
        """An independent copy with the same position and history."""

    def planes(
        self, out: _PlanesOut | None = None, *, side_to_move: bool = False
    ) -> npt.NDArray[np.bool_]:
        """The position's piece planes, as zelto_rl.planes(self.board(), ...) gives them."""

    def legal_actions(self) -> npt.NDArray[np.int64]:
        """The actions of the legal moves, in increasing order.

        An action is (8 * file + rank) * 73 + plane of the move's from square, with the board
        seen from the side to move (mirrored top to bottom for black): planes 0-55 are
        queen-like moves (8 * (distance - 1) + direction), 56-63 knight jumps, 64-72
        underpromotions; a queen-like pawn move to the last rank promotes to a queen.
        """

    def legal_mask(self, out: _MaskOut | None = None) -> npt.NDArray[np.int8]:
        """A (4672,) array with 1 at each legal action and 0 elsewhere; `out` (int8, uint8 or
        bool, writable, C-contiguous) is filled and returned when given."""

    def action_of(self, move: str) -> int:
        """The action of a legal move. Raises ValueError for a move that is not legal here."""

    def move_of(self, action: int) -> str:
        """The legal move of an action, in coordinate notation. Raises ValueError for an
        action outside 0 to 4671 or one that names no legal move here."""

    def push_action(self, action: int) -> None:
        """Play the legal move of an action, as push(move_of(action)) does."""
