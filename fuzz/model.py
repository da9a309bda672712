"""A plain-Python model of a Board, used by the fuzz targets as an oracle.

It reads FEN the same lenient way, writes it back, parses move text, applies and takes back
moves and mirrors the position. Every operation either returns normally or raises `Expected`,
which names the exception the extension must raise and its exact message. The model has no
move generator: legal move lists are checked against python-chess instead.
"""

from __future__ import annotations

START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"
ABSENT = "Expected a value, found none"

WHITE_SPACE = frozenset(
    [
        0x09,
        0x0A,
        0x0B,
        0x0C,
        0x0D,
        0x20,
        0x85,
        0xA0,
        0x1680,
        *range(0x2000, 0x200B),
        0x2028,
        0x2029,
        0x202F,
        0x205F,
        0x3000,
    ]
)
LETTERS = "PNBRQKpnbrqk"
KIND_OF = {c: i for i, c in enumerate("pnbrqk")}
PROMOTION_CODES = {"n": 4, "N": 4, "b": 5, "B": 5, "r": 6, "R": 6, "q": 7, "Q": 7}
EP_MASK = 0x1FFFE0
LENGTH_ERROR = "Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: "
FEWER_THAN_FOUR = "Index out of range: move text has fewer than four characters"


class Expected(Exception):
    """What the extension must raise: kind is "value", "fault" or "unicode"."""

    def __init__(self, kind: str, message: str = "") -> None:
        super().__init__(kind, message)
        self.kind = kind
        self.message = message


def check_encodable(text: str) -> None:
    if any(0xD800 <= ord(c) <= 0xDFFF for c in text):
        raise Expected("unicode")


def fields_of(text: str) -> list[str]:
    fields: list[str] = []
    current: list[str] = []
    for c in text:
        if ord(c) in WHITE_SPACE:
            if current:
                fields.append("".join(current))
                current = []
        else:
            current.append(c)
    if current:
        fields.append("".join(current))
    return fields


def pieces_from_fen(text: str) -> list[int]:
    check_encodable(text)
    fields = fields_of(text)
    if not fields:
        raise Expected("fault", ABSENT)
    placement = "/".join(reversed(fields[0].split("/")))
    boards = [0] * 12
    square = 0
    for c in placement:
        if c == "/":
            continue
        if "0" <= c <= "9":
            square += ord(c) - 48
            continue
        kind = KIND_OF.get(c.lower()) if c.isascii() else None
        if kind is None:
            raise Expected("fault", "Invalid piece type")
        piece = kind + 6 if "a" <= c <= "z" else kind
        boards[piece] |= 1 << (square % 64)
        square += 1
    return boards


_BYTE_CELLS = [tuple(bool(byte >> i & 1) for i in range(8)) for byte in range(256)]


def plane(b: int) -> list[bool]:
    cells: list[bool] = []
    for byte in b.to_bytes(8, "little"):
        cells += _BYTE_CELLS[byte]
    return cells


def planes(boards: list[int]) -> list[list[bool]]:
    return [plane(b) for b in boards]


def move_text(from_sq: int, to_sq: int, special: int) -> str:
    suffix = {4: "n", 5: "b", 6: "r", 7: "q"}.get(special, "")
    return f"{'abcdefgh'[from_sq & 7]}{from_sq // 8 + 1}{'abcdefgh'[to_sq & 7]}{to_sq // 8 + 1}{suffix}"


def parse_move(text: str) -> tuple[int, int, int]:
    """Returns (from, to, special) or raises what Board.push must raise."""
    check_encodable(text)
    raw = text.encode("utf-8")
    if len(raw) not in (4, 5):
        raise Expected("value", "Invalid chess move: " + LENGTH_ERROR + text)
    special = 0
    if len(raw) == 5:
        special = PROMOTION_CODES.get(chr(raw[4]), 0)
        if special == 0:
            raise Expected("value", "Invalid chess move: Unsupported promotion type")
    values = []
    for i, (base, name) in enumerate(
        [("a", "from_file"), ("1", "from_rank"), ("a", "to_file"), ("1", "to_rank")]
    ):
        if i >= len(text):
            raise Expected("fault", FEWER_THAN_FOUR)
        value = (ord(text[i]) - ord(base)) & 0xFF
        if value > 7:
            raise Expected("fault", f"assertion failed: {name} <= 7")
        values.append(value)
    return values[0] + 8 * values[1], values[2] + 8 * values[3], special


_FEN_CACHE: dict[tuple[tuple[int, ...], int], str] = {}


def _write_fen(boards: list[int], flags: int) -> str:
    # The occupant of a square is the lowest piece index holding it.
    occupant: list[str | None] = [None] * 64
    for i in range(11, -1, -1):
        b = boards[i]
        while b:
            low = b & -b
            occupant[low.bit_length() - 1] = LETTERS[i]
            b ^= low
    ranks = []
    for rank in range(7, -1, -1):
        text, empty = "", 0
        for piece in occupant[8 * rank : 8 * rank + 8]:
            if piece is None:
                empty += 1
                continue
            if empty:
                text += str(empty)
                empty = 0
            text += piece
        if empty:
            text += str(empty)
        ranks.append(text)
    castling = "".join(c for i, c in enumerate("KQkq") if flags >> (i + 1) & 1) or "-"
    white = flags & 1
    ep_bits = flags >> (5 if white else 13) & 0xFF
    if ep_bits:
        file = (ep_bits & -ep_bits).bit_length() - 1
        ep = "abcdefgh"[file] + ("6" if white else "3")
    else:
        ep = "-"
    return f"{'/'.join(ranks)} {'w' if white else 'b'} {castling} {ep}"


class ModelBoard:
    def __init__(self, boards: list[int], flags: int) -> None:
        self.boards = list(boards)
        self.flags = flags
        # Each entry: (prev_flags, {piece index: saved bitboard}).
        self.history: list[tuple[int, dict[int, int]]] = []

    @classmethod
    def from_fen(cls, text: str) -> ModelBoard:
        boards = pieces_from_fen(text)
        fields = fields_of(text)[1:]
        if not fields:
            raise Expected("fault", ABSENT)
        if fields[0] == "w":
            flags = 1
        elif fields[0] == "b":
            flags = 0
        else:
            raise Expected("value", "Invalid fen: Invalid side-to-move")
        if len(fields) < 2:
            raise Expected("fault", ABSENT)
        for c in fields[1]:
            if c == "-":
                break
            bit = "KQkq".find(c)
            if bit < 0:
                raise Expected("value", "Invalid fen: Invalid castling specifier")
            flags |= 2 << bit
        if len(fields) < 3:
            raise Expected("fault", ABSENT)
        ep = fields[2]
        if ep != "-" and "a" <= ep[0] <= "h":
            flags |= 1 << ((5 if flags & 1 else 13) + ord(ep[0]) - 97)
        return cls(boards, flags)

    def copy(self) -> ModelBoard:
        other = ModelBoard(self.boards, self.flags)
        other.history = [(f, dict(saved)) for f, saved in self.history]
        return other

    def has_shared_square(self) -> bool:
        union, total = 0, 0
        for b in self.boards:
            union |= b
            total += bin(b).count("1")
        return total != bin(union).count("1")

    def turn(self) -> str:
        return "white" if self.flags & 1 else "black"

    def occupant(self, square: int) -> int | None:
        for i, b in enumerate(self.boards):
            if b >> square & 1:
                return i
        return None

    def fen(self) -> str:
        key = (tuple(self.boards), self.flags)
        text = _FEN_CACHE.get(key)
        if text is None:
            text = _write_fen(self.boards, self.flags)
            if len(_FEN_CACHE) > 100000:
                _FEN_CACHE.clear()
            _FEN_CACHE[key] = text
        return text

    def push(self, text: str) -> None:
        self.push_move(*parse_move(text))

    def push_move(self, from_sq: int, to_sq: int, special: int) -> None:
        b = self.boards
        from_bit, to_bit = 1 << from_sq, 1 << to_sq
        old = self.flags
        mover = self.occupant(from_sq)
        if mover is None:
            raise Expected("fault", ABSENT)
        white_mover = mover < 6
        opponent = 6 if white_mover else 0
        pawn = mover in (0, 6)
        captured = next((i for i in range(opponent, opponent + 6) if b[i] & to_bit), None)
        en_passant = False
        if captured is None and pawn and (to_sq & 7) != (from_sq & 7):
            en_passant = True
            captured = opponent
        promoted = None
        if pawn and to_sq >> 3 in (0, 7):
            if not 4 <= special <= 7:
                raise Expected("value", "Invalid chess move: Missing promotion piece")
            promoted = special + mover - 3
        rook = None
        if mover in (5, 11) and from_sq & 7 == 4 and to_sq & 3 == 2:
            rook = mover - 2
        saved = {mover: b[mover]}
        for i in (captured, rook, promoted):
            if i is not None:
                saved[i] = b[i]
        self.history.append((old, saved))

        b[mover] = (b[mover] & ~from_bit) | to_bit
        if captured is not None:
            b[captured] &= ~to_bit
        if en_passant:
            if old & 1:
                b[6] &= ~(1 << ((to_sq - 8) % 64))
            else:
                b[0] &= ~(1 << ((to_sq + 8) % 64))
        if rook is not None:
            home = 0 if old & 1 else 56
            king_side = to_sq & 7 == 6
            rook_from = 1 << (home + (7 if king_side else 0))
            rook_to = 1 << (home + (5 if king_side else 3))
            if b[rook] & rook_from:
                b[rook] = (b[rook] & ~rook_from) | rook_to
        if promoted is not None:
            b[mover] &= ~to_bit
            b[promoted] |= to_bit

        new = old & ~EP_MASK
        if mover == 0 and to_sq >> 3 == (from_sq >> 3) + 2:
            new |= 1 << (13 + (to_sq & 7))
        elif mover == 6 and from_sq >> 3 == (to_sq >> 3) + 2:
            new |= 1 << (5 + (to_sq & 7))
        if old & 1:
            if mover == 5:
                new &= ~0b110
            if mover == 3 and from_sq == 7:
                new &= ~0b010
            if mover == 3 and from_sq == 0:
                new &= ~0b100
        else:
            if mover == 11:
                new &= ~0b11000
            if mover == 9 and from_sq == 63:
                new &= ~0b01000
            if mover == 9 and from_sq == 56:
                new &= ~0b10000
        if captured == 3 and to_sq == 0:
            new &= ~0b100
        if captured == 3 and to_sq == 7:
            new &= ~0b010
        if captured == 9 and to_sq == 56:
            new &= ~0b10000
        if captured == 9 and to_sq == 63:
            new &= ~0b01000
        self.flags = new ^ 1

    def pop(self) -> None:
        if not self.history:
            raise Expected("fault", ABSENT)
        self.flags, saved = self.history.pop()
        for i, value in saved.items():
            self.boards[i] = value

    def reflect(self) -> None:
        def flip(b: int) -> int:
            return int.from_bytes(b.to_bytes(8, "little"), "big")

        self.boards = [flip(self.boards[(i + 6) % 12]) for i in range(12)]
        f = self.flags
        new = (f & ~0x1FFFFF) | ((f & 1) ^ 1)
        new |= (f >> 3 & 1) << 1 | (f >> 1 & 1) << 3 | (f >> 4 & 1) << 2 | (f >> 2 & 1) << 4
        new |= (f >> 13 & 0xFF) << 5 | (f >> 5 & 0xFF) << 13
        self.flags = new
        self.history = []
