"""Reading FEN into a board and writing it back."""

import random

import chess
import pytest
from failing_calls import ABSENT, START_FEN
from oracles import LETTERS, oracle_masks, plane_masks
from zelto_chess import Board

EMPTY = "8/8/8/8/8/8/8/8"

# Every character with the Unicode White_Space property.
WHITE_SPACE = (
    "\t\n\v\f\r \x85\xa0\u1680"
    + "".join(map(chr, range(0x2000, 0x200B)))
    + ("\u2028\u2029\u202f\u205f\u3000")
)
# Characters that some splitters treat as space but that lack the property.
NOT_WHITE_SPACE = ["\x1c", "\x1d", "\x1e", "\x1f", "\u180e", "\u200b", "\ufeff", "\x00"]


def test_default_is_the_start_position():
    default, explicit, keyword = Board(), Board(START_FEN), Board(fen=START_FEN)
    assert default.fen() == explicit.fen() == keyword.fen() == START_FEN
    assert default.bitboard() == explicit.bitboard() == keyword.bitboard()
    masks = plane_masks(default.bitboard())
    assert masks[0] == 0x000000000000FF00
    assert masks[11] == 0x1000000000000000
    assert default.turn() == "white"


@pytest.mark.parametrize("space", list(WHITE_SPACE), ids=[f"U+{ord(c):04X}" for c in WHITE_SPACE])
def test_any_white_space_separates_fields(space):
    text = space * 2 + START_FEN.replace(" ", space * 3) + space
    assert Board(text).fen() == START_FEN


def test_mixed_separators_and_counters():
    assert (
        Board("  " + START_FEN.replace(" ", "\t", 1).replace(" KQkq", "   KQkq") + "\n").fen()
        == START_FEN
    )
    assert Board(START_FEN + " 0 1").fen() == START_FEN
    assert Board(START_FEN + "\u3000whatever else  \u2003 at all ").fen() == START_FEN


@pytest.mark.parametrize("char", NOT_WHITE_SPACE, ids=[f"U+{ord(c):04X}" for c in NOT_WHITE_SPACE])
def test_other_characters_do_not_separate(fault, char):
    # The character joins the placement field, which then holds a character that is no piece.
    with fault("Invalid piece type"):
        Board(EMPTY + char + "w - -")
    # After the placement it joins the side field, which is then not exactly "w".
    with pytest.raises(ValueError, match="^Invalid fen: Invalid side-to-move$"):
        Board(EMPTY + " w" + char + " - -")


@pytest.mark.parametrize(
    "placement, expected",
    [
        ("K", {5: [0]}),  # a single rank string is rank 1
        ("0K", {5: [0]}),  # "0" adds nothing
        ("9K", {5: [9]}),
        ("44K", {5: [8]}),  # adjacent digits add up
        ("k7/8/8/8/8/8/7/K7", {5: [0], 11: [55]}),  # a short rank shifts every later square
        ("K//k", {11: [0], 5: [1]}),  # empty rank strings are kept and reversed
        ("k7/8/8/8/8/8/8/", {11: [48]}),  # seven full ranks and an empty last one
        ("k/8/8/8/8/8/8/8/8", {11: [0]}),  # past h8 the count goes on from a1
        ("N9999999n", {1: [0], 7: [0]}),  # 63 empty squares later: two pieces on a1
        ("PNBRQKpnbrqk", {i: [i] for i in range(12)}),
        ("pnbrqkPNBRQK", {(i + 6) % 12: [i] for i in range(12)}),
        ("7P/8/8/8/8/8/8/P7", {0: [0, 63]}),
        ("rb6/8/8/8/8/8/8/6NR0", {9: [56], 8: [57], 1: [6], 3: [7]}),  # "0" after h1
        ("0rb6/8/8/8/8/8/8/6NR", {9: [56], 8: [57], 1: [6], 3: [7]}),
    ],
)
def test_lenient_placement(placement, expected):
    masks = plane_masks(Board(placement + " w - -").bitboard())
    assert masks == [sum(1 << s for s in expected.get(i, [])) for i in range(12)]


def literal_placement(placement):
    """The placement reader step by step: ranks reversed and rejoined, squares counted from a1."""
    masks = [0] * 12
    square = 0
    for char in "/".join(reversed(placement.split("/"))):
        if char.isdigit():
            square += int(char)
        elif char != "/":
            masks[LETTERS.index(char)] |= 1 << (square % 64)
            square += 1
    return masks


@pytest.mark.parametrize(
    "placement",
    [
        "rb6/8/8/8/8/8/8/6NR/",  # a ninth, empty rank string
        "/rb6/8/8/8/8/8/8/6NR",
        "rb6/8/8/8/8//8/8/6NR",  # eight slashes, seven of them at rank ends
        "rb6/8/8/8/8/8/8/6NR8/",  # 72 squares, a slash at the count 64
        "rb6/8/8/8/8/8/8/6NR/8",
        "rb6/8/8/8/8/8/88/6N",  # seven slashes, a rank too long and one too short
        "rb6/8/8/8/8/8/16/6NR",
    ],
)
def test_placement_of_the_usual_length_but_not_shape(placement):
    assert plane_masks(Board.bitboard_from_fen(placement)) == literal_placement(placement)


def test_placement_longer_than_a_mebibyte(fault):
    # Any number of "0" leaves the usual shape; far past the fast reader's reach the field is
    # read again from its start.
    zeros = "0" * (1 << 20)
    assert Board(zeros + START_FEN).fen() == START_FEN
    assert Board(START_FEN.replace("/", "/" + zeros, 1) + " 0 1").fen() == START_FEN
    with fault("Invalid piece type"):
        Board(zeros + "X" + START_FEN)
    with fault("Invalid piece type"):
        Board.bitboard_from_fen(zeros + "\u00e9")


def near_usual_placements(count, seed=7):
    """Eight-rank placements, some with one rank string a square short or long, or a rank
    string more or fewer, digits 0 and 9 among them: both sides of the usual-shape reader."""
    rng = random.Random(seed)
    for _ in range(count):
        ranks = []
        for _ in range(rng.choice([7, 8, 8, 8, 9])):
            length = rng.choice([8, 8, 8, 7, 9, 0, 16])
            text, filled = "", 0
            while filled < length:
                if rng.random() < 0.6:
                    text += rng.choice(LETTERS)
                    filled += 1
                else:
                    gap = rng.randint(0, min(9, length - filled))
                    text += str(gap)
                    filled += gap
            if rng.random() < 0.1:
                text = rng.choice(["0", "00"]) + text if rng.random() < 0.5 else text + "0"
            ranks.append(text)
        yield "/".join(ranks)


def literal_writer(masks):
    """The placement as fen() writes it: the lowest piece index on each square, rank 8 first."""
    ranks = []
    for rank in range(7, -1, -1):
        text, empty = "", 0
        for square in range(8 * rank, 8 * rank + 8):
            piece = next((i for i in range(12) if masks[i] >> square & 1), None)
            if piece is None:
                empty += 1
                continue
            text += (str(empty) if empty else "") + LETTERS[piece]
            empty = 0
        ranks.append(text + (str(empty) if empty else ""))
    return "/".join(ranks)


def test_placement_reader_against_the_literal_algorithm():
    for placement in near_usual_placements(3000):
        expected = literal_placement(placement)
        assert plane_masks(Board.bitboard_from_fen(placement)) == expected, placement
        board = Board(placement + " b - -")
        assert plane_masks(board.bitboard()) == expected, placement
        assert board.fen() == literal_writer(expected) + " b - -", placement


@pytest.mark.parametrize(
    "text, written",
    [
        ("k7/8/8/8/8/8/7/K7 w - -", "8/7k/8/8/8/8/8/K7 w - -"),
        ("K w - -", "8/8/8/8/8/8/8/K7 w - -"),
        ("N9999999n b - -", "8/8/8/8/8/8/8/N7 b - -"),  # a shared square shows the lowest index
        ("8/8/8/8/8/8/8/8 w - -", "8/8/8/8/8/8/8/8 w - -"),
        ("4k3/8/8/8/8/8/8/1111K111 b - -", "4k3/8/8/8/8/8/8/4K3 b - -"),
        ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w qkQK -", START_FEN),
        ("r3k2r/8/8/8/8/8/8/R3K2R b kKkK -", "r3k2r/8/8/8/8/8/8/R3K2R b Kk -"),
    ],
)
def test_writer_canonical_form(text, written):
    assert Board(text).fen() == written


def test_side_to_move():
    assert Board(EMPTY + " w - -").turn() == "white"
    assert Board(EMPTY + " b - -").turn() == "black"
    assert Board(EMPTY + " b - -").fen() == EMPTY + " b - -"


@pytest.mark.parametrize("side", ["W", "B", "white", "wb", "ww", "-", "x", "\u0461", "\uff57"])
def test_bad_side_to_move(side):
    with pytest.raises(ValueError) as info:
        Board(f"{EMPTY} {side} - -")
    assert info.value.args == ("Invalid fen: Invalid side-to-move",)


@pytest.mark.parametrize(
    "field, written",
    [
        ("-", "-"),
        ("KQkq", "KQkq"),
        ("qkQK", "KQkq"),
        ("q", "q"),
        ("kQ", "Qk"),
        ("KKKK", "K"),
        ("-KQ", "-"),  # "-" ends the field at once
        ("K-Q", "K"),
        ("Kq-X", "Kq"),  # whatever follows "-" is never looked at
        ("--", "-"),
    ],
)
def test_castling_field(field, written):
    assert Board(f"{EMPTY} w {field} -").fen() == f"{EMPTY} w {written} -"


@pytest.mark.parametrize("field", ["KX", "X", "x", "KQkqx", "0", "\u212a"])
def test_bad_castling_field(field):
    with pytest.raises(ValueError) as info:
        Board(f"{EMPTY} w {field} -")
    assert info.value.args == ("Invalid fen: Invalid castling specifier",)


@pytest.mark.parametrize(
    "side, field, written",
    [
        ("w", "e3", "e6"),  # only the file is read; the side to move gives the rank
        ("w", "e6", "e6"),
        ("b", "e6", "e3"),
        ("b", "e3", "e3"),
        ("w", "a", "a6"),
        ("b", "h9x", "h3"),
        ("w", "-", "-"),
        ("w", "-x", "-"),  # a first character outside a..h sets nothing
        ("b", "T", "-"),
        ("w", "i3", "-"),
        ("w", "E3", "-"),
        ("b", "`3", "-"),
        ("w", "\u00e93", "-"),
        ("b", "\u0165", "-"),  # low byte 0x65 ('e') does not count
    ],
)
def test_en_passant_field(side, field, written):
    board = Board(f"4k3/8/8/8/8/8/8/4K3 {side} - {field}")
    assert board.fen() == f"4k3/8/8/8/8/8/8/4K3 {side} - {written}"
    assert board.turn() == ("white" if side == "w" else "black")


def test_en_passant_file_feeds_reflect():
    # The stored file survives a reflection; a malformed field stored nothing to move.
    board = Board("4k3/8/8/8/8/8/8/4K3 w - c8")
    board.reflect()
    assert board.fen() == "4k3/8/8/8/8/8/8/4K3 b - c3"
    board = Board("4k3/8/8/8/8/8/8/4K3 w - -x")
    board.reflect()
    assert board.fen() == "4k3/8/8/8/8/8/8/4K3 b - -"


@pytest.mark.parametrize(
    "text, message",
    [
        ("", ABSENT),
        ("   ", ABSENT),
        ("\n\t\u3000", ABSENT),
        (EMPTY, ABSENT),  # no side to move
        (EMPTY + " w", ABSENT),  # no castling
        (EMPTY + " w KQkq", ABSENT),  # no en passant
        ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq -", "Invalid piece type"),
        ("X", "Invalid piece type"),  # the placement is read before the missing fields count
        ("8/8/8/8/8/8/8/7X W X", "Invalid piece type"),  # and before the other fields
        ("8/8/8/8/8/8/8/8- w - -", "Invalid piece type"),
        ("\u212a w - -", "Invalid piece type"),  # KELVIN SIGN is no king
        ("\uff2b w - -", "Invalid piece type"),  # nor is a full-width K
        ("\u0663 w - -", "Invalid piece type"),  # ARABIC-INDIC DIGIT THREE is no digit
        ("8/8/8/8/8/8/8/7\u00e9 w - -", "Invalid piece type"),
    ],
)
def test_reader_faults(fault, text, message):
    with fault(message):
        Board(text)


@pytest.mark.parametrize(
    "text, error",
    [
        (
            EMPTY + " W",
            "Invalid fen: Invalid side-to-move",
        ),  # side before the missing castling field
        (EMPTY + " x X", "Invalid fen: Invalid side-to-move"),  # side before castling
        (
            EMPTY + " w X",
            "Invalid fen: Invalid castling specifier",
        ),  # castling before the missing field
    ],
)
def test_value_errors_come_in_field_order(text, error):
    with pytest.raises(ValueError) as info:
        Board(text)
    assert info.value.args == (error,)


@pytest.mark.parametrize("letter", LETTERS)
def test_each_piece_letter(letter):
    index = LETTERS.index(letter)
    board = Board(f"8/8/8/8/8/8/8/3{letter}4 w - -")
    assert plane_masks(board.bitboard()) == [1 << 3 if i == index else 0 for i in range(12)]
    assert board.fen() == f"8/8/8/8/8/8/8/3{letter}4 w - -"


def test_round_trip_against_python_chess(sample_fens):
    assert len(sample_fens) > 100
    for text in sample_fens:
        board = Board(text)
        written = board.fen()
        assert written == text
        again = Board(written)
        assert again.fen() == written
        assert again.bitboard() == board.bitboard()
        assert plane_masks(board.bitboard()) == oracle_masks(chess.Board(text))


def test_written_form_drops_counters_and_spacing():
    text = "\t r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R  w  KQkq  -  4  4 \n"
    assert Board(text).fen() == "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq -"


def literal_fields(text):
    """Fields 2 to 4 read step by step: the written form of the board, or the error raised."""
    fields, field = [], ""
    for char in text:
        if char in WHITE_SPACE:
            if field:
                fields.append(field)
            field = ""
        else:
            field += char
    fields += [field] if field else []
    fields += [None] * 3  # a missing field, checked in turn
    side, castling, en_passant = fields[1:4]
    if side is None:
        return "absent"
    if side not in ("w", "b"):
        return "Invalid fen: Invalid side-to-move"
    if castling is None:
        return "absent"
    rights = set()
    for char in castling:
        if char == "-":
            break
        if char not in "KQkq":
            return "Invalid fen: Invalid castling specifier"
        rights.add(char)
    written = "".join(c for c in "KQkq" if c in rights) or "-"
    if en_passant is None:
        return "absent"
    ep = "-"
    if en_passant != "-" and "a" <= en_passant[0] <= "h":
        ep = en_passant[0] + ("6" if side == "w" else "3")
    return f"{EMPTY} {side} {written} {ep}"


def test_other_fields_against_the_literal_algorithm():
    # Single spaces and ASCII (read in one pass) mixed with every other form.
    rng = random.Random(11)
    sides = ["w", "b", "W", "wb", "-", "\u00e9"]
    castlings = [
        "KQkq",
        "-",
        "K-Q",
        "-KQ",
        "-\u00e9",
        "KX",
        "qkQK",
        "K",
        "\u212a",
        "x",
        "K-X",
        "Kq-k",
        "qX-",
        "--",
    ]
    passants = ["-", "e3", "e6", "-x", "i3", "a", "h9x", "\u00e93", "`3"]
    spaces = [" ", " ", " ", "  ", "\t", "\u3000", " \n", "\x1c"]
    tails = ["", "", " 0 1", "\u3000x", "\t", " \u00e9"]
    for _ in range(3000):
        parts = [rng.choice(sides), rng.choice(castlings), rng.choice(passants)]
        parts = parts[: rng.choice([1, 2, 3, 3, 3, 3])]
        seps = [rng.choice(spaces[:-1])] + [rng.choice(spaces) for _ in parts[1:]]
        text = EMPTY + "".join(map(str.__add__, seps, parts)) + rng.choice(tails)
        expected = literal_fields(text)
        try:
            got = Board(text).fen()
        except ValueError as error:
            got = str(error)
        except BaseException as error:  # the absent-value fault
            assert str(error) == ABSENT, text
            got = "absent"
        assert got == expected, repr(text)
