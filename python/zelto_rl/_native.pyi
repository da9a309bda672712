"""The native part of zelto_rl: piece planes into NumPy, whole games and the action encoding.

Squares are numbered 0 to 63 as 8 * rank + file (a1 = 0, h8 = 63); planes come in the order
P N B R Q K p n b r q k, each as [rank][file] with rank 1 first.

Bad arguments raise TypeError (wrong type) or ValueError (wrong value, an illegal move or
action, a FEN that does not read or names a position no game can reach) and change nothing.
"""

import os
from collections.abc import Iterable, Sequence
from typing import Any, Final, Literal, TypeAlias, final

import numpy as np
import numpy.typing as npt
from _typeshed import structseq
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
        cls,
        fen: str = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        *,
        chess960: bool = False,
    ) -> Game:
        """A game from FEN text: what zelto_chess.Board(fen) reads, then the halfmove clock
        and the fullmove number when present (default 0 and 1; a fullmove number of 0 reads
        as 1).

        chess960: a Chess960 game, as python-chess's Board(fen, chess960=True) plays it:
            castling with a rook on any file, the king between its rooks; the castling field
            is read as Shredder-FEN or X-FEN (a file letter names that file's rook, K and Q
            the outermost rook on that side of the king; up to two white letters, then up to
            two black ones, else ValueError "Invalid fen: Invalid castling field"). A castling
            move is the king's move onto its rook's square ("e1h1"; "e1g1" from the e-file
            with no rook on g1 reads as castling too), listed after the other moves, and has
            an action of its own: 4672 with the h-side rook ("O-O"), 4673 with the a-side
            rook ("O-O-O"), for 4674 actions in all.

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

    @property
    def chess960(self) -> bool:
        """Whether the game plays Chess960."""

    @classmethod
    def chess960_start(cls, index: int) -> Game:
        """Chess960 start `index` (0 to 959, as python-chess's Board.from_chess960_pos
        numbers them; 518 is the standard position), a Chess960 game. ValueError outside 0
        to 959."""

    def push(self, move: str) -> None:
        """Play a legal move given in coordinate notation ("e2e4", "e7e8q", castling as the
        king's move "e1g1"; in a Chess960 game as the king's move onto its rook, "e1h1").
        Raises ValueError for text that is no move or a move that is not legal here; the game
        is unchanged."""

    def pop(self) -> str:
        """Take back the last move and return it. Raises ValueError when no move was played."""

    def legal_moves(self) -> list[str]:
        """The legal moves, in the order zelto_chess.MoveGenerator lists them for board(); in a
        Chess960 game its castling moves follow the others, the h-side one first."""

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
        the halfmove clock and the fullmove number. In a Chess960 game the castling field is
        X-FEN, as python-chess's chess960 fen() writes it: K, Q, k, q for the outermost rook
        on its side of the king, the rook's file letter when another rook stands further out."""

    def shredder_fen(self) -> str:
        """fen() with the castling field in Shredder-FEN, the castling rooks' file letters
        (white's upper case, the h-side rook's first), as python-chess's shredder_fen()."""

    def board(self) -> Board:
        """A new zelto_chess.Board of the position, with the moves of the game as its history.
        A Chess960 game gives the position alone, without castling rights or history (a
        zelto_chess.Board plays standard chess)."""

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
        """A (4672,) array ((4674,) in a Chess960 game) with 1 at each legal action and 0
        elsewhere; `out` (int8, uint8 or bool, writable, C-contiguous) is filled and returned
        when given."""

    def action_of(self, move: str) -> int:
        """The action of a legal move. Raises ValueError for a move that is not legal here."""

    def move_of(self, action: int) -> str:
        """The legal move of an action, in coordinate notation. Raises ValueError for an
        action outside 0 to 4671 (4673 in a Chess960 game) or one that names no legal move
        here."""

    def push_action(self, action: int) -> None:
        """Play the legal move of an action, as push(move_of(action)) does."""

    def __reduce__(
        self,
    ) -> (
        tuple[type[Game], tuple[str], tuple[str, ...]]
        | tuple[Any, tuple[type[Game], tuple[str], dict[str, bool]], tuple[str, ...]]
    ):
        """Pickling: the FEN the game was made from and the moves played since (a Chess960
        game through copyreg.__newobj_ex__, with chess960=True)."""

    def __setstate__(self, state: Sequence[str], /) -> None:
        """Play the moves of a pickled game; all or none (ValueError for a move not legal)."""

    def __copy__(self) -> Game:
        """As copy()."""

    def __deepcopy__(self, memo: object, /) -> Game:
        """As copy(): a game holds no Python objects."""

    def san(self, move: str) -> str:
        """A legal move (coordinate notation) in SAN, as python-chess's Board.san writes it:
        the piece letter, the from file, rank or both when another piece of the kind reaches
        the square, "x" for a capture, "=Q" for a promotion, "O-O"/"O-O-O", and "+" or "#".
        Raises ValueError for a move that is not legal here."""

    def push_san(self, san: str) -> str:
        """Play a move given in SAN and return it in coordinate notation.

        Reads what python-chess's Board.parse_san reads: "+" or "#" suffixes, "0-0" for
        "O-O", "e8Q" and "e8=q", "-" or "x" whether or not the move takes, redundant
        disambiguation ("Ng1f3") and coordinate text ("g1f3", "e1h1" castles); also a
        trailing annotation ("!?", "??"). Raises ValueError "Invalid chess move: ..." for
        text that is no SAN or a null move ("--"), "Illegal move: ..." for a move that is not
        legal here or a promotion without its piece ("e7e8"), and "Ambiguous move: ..." when
        more than one legal move matches; the game is unchanged.
        """

@final
class PgnGame(structseq[object], tuple[dict[str, str], list[str], str, list[str], int]):
    """One game of a PGN text, a named tuple: headers, moves, result, errors, line."""

    __match_args__: Final = ("headers", "moves", "result", "errors", "line")
    @property
    def headers(self) -> dict[str, str]:
        """The tag pairs, name to value, in file order (a repeated name keeps its first
        place and its last value)."""

    @property
    def moves(self) -> list[str]:
        """The main line's moves in coordinate notation ("e2e4", "e7e8q", "e1g1"; in a
        Chess960 game castling is the king's move onto its rook's square, "e1h1"), up to the
        first move that could not be read."""

    @property
    def result(self) -> str:
        """The Result header, or the result marker of the move text when the header is
        missing or "*"; "*" when neither is there."""

    @property
    def errors(self) -> list[str]:
        """What was passed over or could not be read, each as "line N: ..."."""

    @property
    def line(self) -> int:
        """The line the game starts on, from 1."""

@final
class PgnReader:
    """The streaming PGN reader behind zelto_rl.read_pgn: feed it UTF-8 text in chunks of
    any size, and it returns each game once its last line has come."""

    def __new__(cls) -> PgnReader:
        """A reader at the start of a text."""

    def feed(self, data: bytes | bytearray | memoryview) -> list[PgnGame]:
        """Read the complete lines of `data` (a partial last line waits for the next call)
        and return the games they end."""

    def close(self) -> list[PgnGame]:
        """The end of the text: read the last line and return the games it ends. A reader
        takes no text after it (ValueError)."""

@final
class PgnSplitter:
    """PGN text cut at game boundaries into chunks of a fixed number of games, found without
    reading the moves; each chunk reads on its own to the games it holds."""

    def __new__(cls, games_per_chunk: int, *, keep_text: bool = True) -> PgnSplitter:
        """A splitter for chunks of `games_per_chunk` games (1 or more); without keep_text
        the chunks carry their place in the text only (their text is b"")."""

    def feed(self, data: bytes | bytearray | memoryview) -> list[tuple[int, int, bytes, int, int]]:
        """Take more UTF-8 text; return the chunks it completes, each as (offset, size, text,
        games, first_line): its place in the whole text, its text, how many games it holds
        and the line it starts on."""

    def close(self) -> list[tuple[int, int, bytes, int, int]]:
        """The end of the text: the chunks left, the last with fewer games."""

def pgn_rows(
    data: bytes | bytearray | memoryview,
    *,
    first_game: int = 0,
    first_line: int = 1,
    min_elo: int | None = None,
) -> tuple[dict[str, npt.NDArray[np.generic]], dict[str, int]]:
    """Training rows of every game of a PGN text (UTF-8), read without the interpreter's lock.

    The arrays, one row per position of each usable game's main line: "planes" uint8
    (N, 96), the piece planes from the side to move bit-packed as np.packbits packs them
    (np.unpackbits(planes, axis=1).reshape(-1, 12, 8, 8) gives the planes of
    zelto_rl.planes(board, side_to_move=True)); "action" int16, the move in the 4672-action
    encoding (a Chess960 game's castling moves 4672 and 4673, as Game(fen, chess960=True)
    numbers them); "result" int8, the game's result for the side to move (1, 0, -1); "white_elo"
    and "black_elo" int16 (-1 where missing); "game" int64, first_game plus the game's index
    in the text; "ply" int32, from 0. A game gives no rows without a result 1-0, 0-1 or
    1/2-1/2, with errors, or, given min_elo, with a player rated below it or unrated.

    The counts: "games" read, "used", "unfinished", "broken" (with errors), "rating" (below
    min_elo), "rows". first_line numbers the error lines of the text's games.
    """

# ---- VectorEnv

_Kind: TypeAlias = Literal["pettingzoo", "planes", "bitboards"]

@final
class VectorEnv:
    """num_envs self-play games stepped together in native code, with the interpreter's lock
    released, into NumPy buffers the object owns and refills in place at every call.

    Every environment plays both sides: the observation and mask are the side to move's, the
    reward the side's that has just moved (+1 for a mate, 0 otherwise, -1 for an illegal
    action with illegal="lose"). A game ends as PettingZoo's chess_v6 ends it (no legal move,
    too little material, or a draw that can be claimed) and starts again from the start
    position at its next step, which ignores its action and reports reward 0 and no end
    (Gymnasium's next-step autoreset). A call while another runs on the same object raises
    RuntimeError.

    Threads: num_threads > 1 steps disjoint slices of the environments on a pool of threads
    (the calling thread among them), which sleep between calls; the outputs are bit for bit
    those of num_threads=1 with the same seed. Each environment draws from its own random
    source, so no output depends on which thread stepped it.

    Asynchronous stepping, in the manner of EnvPool: with batch_size=B, send(actions, env_ids)
    starts stepping the environments named and returns at once; recv() waits for the first B
    to finish and returns their rows with their ids; async_reset() sends every environment
    to a start position. An environment is in flight from its send() to the recv() that
    returns it. Each environment's trajectory is the same whatever order batches come back in.
    Where this differs from EnvPool: recv() returns (observation, action_mask, reward,
    terminated, truncated, env_ids) rather than an info dict holding "env_id"; env_ids are
    int32 and name rows in recv()'s order of finishing; send() without env_ids sends every
    environment; recv() with fewer than B in flight raises ValueError instead of waiting for
    ever; step() needs batch_size == num_envs and nothing in flight (it steps every
    environment, with no env_id argument); reset(), seed changes and step() are refused while
    anything is in flight; async_reset() takes no seed and needs nothing in flight;
    thread_affinity_offset counts positions in the process's affinity mask, not vCPU
    numbers. With batch_size < num_envs the pool holds num_threads threads of its own, so
    that stepping goes on while the caller runs its model.

    A step that fails inside (on a worker thread or the caller's) raises RuntimeError from
    the call that steps (step(), recv(), rollout()), naming the call and what failed. Some
    environments may then have stepped and others not, so every later call that steps or
    reads them (step, send, recv, rollout, sample_actions, fen, observation_of, and reset
    with a mask) raises RuntimeError until reset() or async_reset(), which first wait for and
    drop the environments in flight.
    """

    def __new__(
        cls,
        num_envs: int,
        *,
        seed: int | None = None,
        observation: _Kind = "pettingzoo",
        max_plies: int | None = None,
        illegal: Literal["raise", "lose"] = "raise",
        num_threads: int = 1,
        thread_affinity_offset: int = -1,
        batch_size: int | None = None,
        start_positions: Iterable[str]
        | str
        | bytes
        | os.PathLike[str]
        | os.PathLike[bytes]
        | None = None,
        chess960: bool = False,
    ) -> VectorEnv:
        """num_envs: 1 to 65536 games.
        seed: 0 to 2**64 - 1 seeds every environment's random source (sample_actions()) from
            it and the environment's index; None takes one from the system.
        observation: "pettingzoo", (N, 8, 8, 111) bool, chess_v6's observation; "planes",
            (N, 12, 8, 8) bool, the side to move's piece planes; "bitboards", a dict of
            "bitboards" (N, 8, 12) uint64 and "flags" (N,) uint32 (see zelto_rl.bitboards).
        max_plies: truncate a game after this many plies (1 to 2**30); None for no limit.
        illegal: "raise" refuses a batch with an illegal action (ValueError, nothing stepped);
            "lose" ends that game as a loss for the side that chose it.
        num_threads: threads that step the environments, 1 to 1024; 0 for one per vCPU of the
            process's affinity mask. 1 steps them on the calling thread, with no pool.
        thread_affinity_offset: -1 leaves the threads unpinned; 0 or more pins thread k to the
            vCPU at position offset + k of the process's affinity mask (counted round it). In
            step(), reset() and sample_actions() the calling thread is thread 0 and is not
            pinned; with batch_size < num_envs the pool's own threads are 0 to num_threads - 1.
        batch_size: the environments recv() returns at a time, 1 to num_envs; None for
            num_envs.
        start_positions: the positions every game starts and restarts from, each drawn with
            the environment's own random source: a list of FEN or EPD texts ("startpos" for
            the start position; an EPD line's operations are ignored), or the path of a file
            of such lines (blank lines and "#" comments skipped). None for the start position.
            A position that cannot be played (unreadable, illegal, or a game already over) is
            a ValueError naming its index in the list or its line (from 1) in the file.
        chess960: every game, and every restart, starts from one of the 960 Chess960 starts,
            drawn uniformly from the environment's own random source (the seed decides them);
            the games play Chess960 as Game(..., chess960=True) does, with its 4674 actions:
            masks (N, 4674), actions 0 to 4673. The observation is unchanged, its castling
            planes meaning "may castle with the h-side (a-side) rook".
        """
    @property
    def num_envs(self) -> int:
        """The number of environments."""
    @property
    def observation(self) -> _Kind:
        """The observation's kind: "pettingzoo", "planes" or "bitboards"."""
    @property
    def max_plies(self) -> int | None:
        """The plies after which a game is truncated, or None."""
    @property
    def illegal(self) -> Literal["raise", "lose"]:
        """What an illegal action does: "raise" or "lose"."""
    @property
    def chess960(self) -> bool:
        """Whether the games play Chess960 from the 960 starts."""
    @property
    def num_threads(self) -> int:
        """The threads that step the environments."""
    @property
    def thread_affinity_offset(self) -> int:
        """The vCPU position the threads are pinned from, or -1."""
    @property
    def batch_size(self) -> int:
        """The environments recv() returns at a time."""
    def reset(
        self,
        seed: int | Sequence[int | None] | None = None,
        *,
        fens: Iterable[str] | str | bytes | os.PathLike[str] | os.PathLike[bytes] | None = None,
        copy: bool = False,
        mask: npt.ArrayLike | None = None,
    ) -> tuple[Any, npt.NDArray[np.int8]]:
        """Every game to a start position: (observation, action_mask). A seed reseeds the
        environments' random sources: an int seeds environment i from it and i; a sequence
        of num_envs seeds (0 to 2**64 - 1, or None to leave one as it is) seeds each
        environment from its own seed alone. fens: new start positions, in
        start_positions's forms, for this reset and every later restart. copy: fresh arrays
        instead of the object's buffers. mask: a (num_envs,) bool array: only the
        environments it names start again (and take their seeds from a sequence); the others
        keep their games and rows. Refused while environments are in flight."""
    def step(
        self, actions: npt.ArrayLike, *, copy: bool = False
    ) -> tuple[
        Any,
        npt.NDArray[np.int8],
        npt.NDArray[np.float32],
        npt.NDArray[np.bool_],
        npt.NDArray[np.bool_],
    ]:
        """One action per environment (integers 0 to 4671, one-dimensional, num_envs of
        them): (observation, action_mask, reward, terminated, truncated). Every action is
        checked first; a refused batch changes nothing."""
    def sample_actions(self, *, copy: bool = False) -> npt.NDArray[np.int64]:
        """A uniformly drawn legal action for every environment (0 where there is none).
        Environments in flight are skipped: their entries keep what they held."""
    def rollout(
        self,
        steps: int,
        actions: npt.ArrayLike | None = None,
        *,
        out: dict[str, npt.NDArray[Any]] | None = None,
        masks: Literal["dense", "packed", "indices"] = "dense",
        observations: Literal["dense", "packed"] = "dense",
    ) -> dict[str, npt.NDArray[Any]]:
        """Plays `steps` steps (1 to 2**30) in one call, with the interpreter's lock released
        for all of it, and gives each step's rows in arrays of shape (steps, num_envs, ...),
        made once for the whole call; row [s, i] is environment i at step s:

        - "observations": the observation before the step's action, as step() gives it
          ((S, N, 8, 8, 111) or (S, N, 12, 8, 8) bool); with observations="packed" its cells
          bit-packed as numpy.packbits packs each row flattened, (S, N, 888) or (S, N, 96)
          uint8. The "bitboards" kind gives "bitboards" (S, N, 8, 12) uint64 and "flags"
          (S, N) uint32 instead.
        - the legal actions there: with masks="dense", "masks" (S, N, 4672) int8 as step()'s
          mask; "packed", "masks" (S, N, 584) uint8, numpy.packbits of that mask (action 0 in
          the highest bit of byte 0); "indices", "mask_indices" (T,) int16, the legal
          actions ascending, and "mask_offsets" (S * N + 1,) int64: row [s, i]'s actions are
          mask_indices[mask_offsets[s * N + i]:mask_offsets[s * N + i + 1]].
        - "actions" (S, N) int16: the action taken;
        - "rewards" (S, N) float32, "terminated" and "truncated" (S, N) bool: what the step
          gave;
        - "restarted" (S, N) bool: the game had ended at the step before, so this step
          started it again and did not play the action (its reward is 0, no end flag).

        actions: None draws every step's actions as sample_actions() would, the same draws
            as calling sample_actions() before each step(); or an (S, N) integer array. Every
            action is checked for its range before the first step, and for naming a legal
            move as its step comes: a refused action (ValueError) puts every environment back
            as it was before the call.
        out: arrays to write into instead of new ones, by the keys above (any of them but
            "mask_indices" and "mask_offsets", which the call always makes), each
            C-contiguous and writable, of the shape given and its dtype (bool or uint8 for
            the bool arrays and dense observations; int8, uint8 or bool for a dense mask).
            The result holds these arrays themselves.

        The environments are left after the last step: the next call goes on from there.
        """
    def send(self, actions: npt.ArrayLike, env_ids: npt.ArrayLike | None = None) -> None:
        """Starts stepping environments env_ids (integers, 1 to num_envs distinct ids, none in
        flight; None for every environment) with actions[k] for env_ids[k], and returns at
        once. Every id and action is checked first; a refused call sends nothing."""
    def recv(
        self, *, copy: bool = False
    ) -> tuple[
        Any,
        npt.NDArray[np.int8],
        npt.NDArray[np.float32],
        npt.NDArray[np.bool_],
        npt.NDArray[np.bool_],
        npt.NDArray[np.int32],
    ]:
        """Waits for the first batch_size environments sent to finish: (observation,
        action_mask, reward, terminated, truncated, env_ids), one row per environment in the
        order they finished, env_ids naming them. The arrays are refilled by the next recv()
        unless copy. ValueError with nothing in flight, or fewer than batch_size."""
    def async_reset(self) -> None:
        """Sends every environment to a start position (nothing may be in flight); recv()
        returns them, with reward 0 and no end."""
    def observation_of(self, index: int, player: int) -> Any:
        """Environment index's observation from white's (0) or black's (1) side, new."""
    def fen(self, index: int) -> str:
        """Environment index's position, as FEN."""

# ---- Search

@final
class Search:
    """num_games self-play games, each with its own search tree, held in native code; the
    network stays the caller's and is called on batches of leaves.

    A move's search is rounds of gather() and apply() (or run() over a callable) until
    gather() returns None; then policy() gives the targets, choose() the actions, and step()
    plays them. Values are in [-1, 1] from the side to move at the position they are of.
    Terminal leaves (mate, stalemate, and the draws a game ends on with claim_draw=True) are
    valued by the rules and never handed out. Children are ordered by action, and every argmax
    (selection, choose(0)) gives a tie to the lowest action. A call while another runs on the
    same object raises RuntimeError.

    Threads: num_threads > 1 runs the per-game work of gather(), apply(), reset(), step(),
    policy() and choose() on disjoint slices of the games on a pool of threads (the calling
    thread among them), which sleep between calls. Every game has its own tree, random source
    and leaf rows, and the leaves come out in the order of the games, so every output is bit
    for bit that of num_threads=1 with the same seed.
    """

    def __new__(
        cls,
        num_games: int,
        *,
        simulations: int = 800,
        root: Literal["puct", "gumbel"] = "puct",
        c_puct: float = 1.25,
        dirichlet_alpha: float = 0.3,
        dirichlet_fraction: float = 0.25,
        max_considered: int = 16,
        leaves_per_game: int = 1,
        observation: _Kind = "planes",
        reuse_tree: bool = True,
        max_plies: int | None = None,
        seed: int = 0,
        num_threads: int = 1,
        thread_affinity_offset: int = -1,
    ) -> Search:
        """num_games: 1 to 65536 games, at the start position.
        simulations: 1 to 2**20 new simulations per move (the root's own first evaluation is
            not one of them).
        root: "puct", AlphaZero's PUCT with the exploration rate
            c_puct + log((1 + N + 19652) / 19652) and Dirichlet noise at the root; "gumbel",
            Gumbel-top-k with sequential halving over max_considered actions at the root and
            the completed-Q improved policy as the target (c_visit 50, c_scale 0.1).
        dirichlet_alpha, dirichlet_fraction: the root noise (puct; a fraction of 0 for none).
        leaves_per_game: 1 to 256 leaves per tree and round, under a virtual loss: larger
            batches, at some cost in strength (the later leaves of a round are chosen without
            the values of the earlier ones).
        observation: the leaves' and games' observation, as VectorEnv's.
        reuse_tree: keep the chosen child's subtree after step() (puct).
        max_plies: truncate a game after this many plies; None for no limit.
        seed: the random sources (noise, Gumbel draws, choose) of every game, from it and the
            game's index.
        num_threads: threads that run the games' searches, 1 to 1024; 0 for one per vCPU of
            the process's affinity mask. 1 runs them on the calling thread, with no pool.
        thread_affinity_offset: -1 leaves the threads unpinned; 0 or more pins thread k to the
            vCPU at position offset + k of the process's affinity mask (counted round it). The
            calling thread is thread 0 and is not pinned.
        """
    @property
    def num_games(self) -> int:
        """The number of games."""
    @property
    def simulations(self) -> int:
        """The simulations per move."""
    @property
    def root(self) -> Literal["puct", "gumbel"]:
        """The root's search: "puct" or "gumbel"."""
    @property
    def observation(self) -> _Kind:
        """The observation's kind: "pettingzoo", "planes" or "bitboards"."""
    @property
    def num_threads(self) -> int:
        """The threads that run the games' searches."""
    @property
    def thread_affinity_offset(self) -> int:
        """The vCPU position the threads are pinned from, or -1."""
    def gather(self) -> tuple[Any, npt.NDArray[np.int8], int] | None:
        """The next leaves: (observations, masks (L, 4672) int8, L), arrays over the object's
        buffers, refilled at the next gather; None once every game has its simulations for
        this move. apply() must follow before the next gather()."""
    def apply(self, logits: npt.ArrayLike, values: npt.ArrayLike) -> None:
        """The network's answers for the last gather's leaves: logits float32 (L, 4672) (only
        the legal moves' entries are read, and must be finite) and values float32 (L,) in
        [-1, 1] from the side to move at each leaf."""
    def run(self, evaluate: Any) -> None:
        """Rounds of gather() and apply() until the move's simulations are done, with
        evaluate(observations, masks) -> (logits, values). Leaves left waiting by an
        evaluate that raised are handed out again by the next run()."""
    def policy(self) -> npt.NDArray[np.float32]:
        """The search targets, (num_games, 4672) float32, new: the root's visit shares (puct)
        or the improved policy softmax(logits + sigma(completed q)) (gumbel); zeros for a
        game with no move to search."""
    def choose(self, temperature: float = 0.0) -> npt.NDArray[np.int64]:
        """An action per game, new: temperature 0 takes the most visited action (gumbel: the
        sequential halving's winner), the lowest action on a tie; otherwise one drawn with
        weights visits ** (1 / temperature) (gumbel: the improved policy's). 0 for a game
        with no move to search."""
    def reset(
        self, seed: int | None = None, fens: Sequence[str] | None = None
    ) -> tuple[Any, npt.NDArray[np.int8]]:
        """Every game to the start position, or to fens (one FEN per game), with a new tree:
        (observation, action_mask), as VectorEnv.reset. A seed reseeds the games' random
        sources."""
    def step(
        self, actions: npt.ArrayLike
    ) -> tuple[
        Any,
        npt.NDArray[np.int8],
        npt.NDArray[np.float32],
        npt.NDArray[np.bool_],
        npt.NDArray[np.bool_],
    ]:
        """One action per game: (observation, action_mask, reward, terminated, truncated), as
        VectorEnv.step, a game that ended at the last step starting again from the start
        position. Every action is checked first; a refused batch changes nothing."""
    def root_visits(self, index: int) -> npt.NDArray[np.int64]:
        """Game index's root child visits by action, (4672,) int64, new."""
    def root_values(self) -> npt.NDArray[np.float32]:
        """Every root's value from its side to move, (num_games,) float32, new."""
    def fen(self, index: int) -> str:
        """Game index's root position, as FEN."""
