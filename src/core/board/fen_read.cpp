// Reading FEN text: the lenient placement reader and the constructor's other fields.
#include <algorithm>

#include "board/fen_fields.hpp"
#include "board/position.hpp"

namespace zelto {

namespace {

using fen::BYTE_CLASSES;
using fen::FieldReader;
using fen::SPACE;
using fen::WORD;

[[noreturn]] void invalid_fen(const char* detail) {
    throw ChessError(ChessError::Kind::invalid_fen, detail);
}

[[noreturn]] void invalid_piece() { throw ChessError::fault("Invalid piece type"); }

// What each byte means in a placement: 0 not allowed, 1 to 12 the piece index + 1 (the
// letter's kind found regardless of case, lowercase for black), DIGIT + n the digit n.
inline constexpr std::uint8_t DIGIT = 16;
constexpr std::array<std::uint8_t, 256> placement_codes() {
    std::array<std::uint8_t, 256> codes{};
    for (unsigned piece = 0; piece < PIECE_COUNT; ++piece) {
        codes[static_cast<unsigned char>(PIECE_LETTERS[piece])] =
            static_cast<std::uint8_t>(piece + 1);
    }
    for (unsigned digit = 0; digit <= 9; ++digit) codes['0' + digit] = DIGIT + digit;
    return codes;
}
inline constexpr std::array<std::uint8_t, 256> PLACEMENT_CODES = placement_codes();

// Walks one rank string, counting squares from wherever the previous one stopped.
void read_rank(std::string_view rank, unsigned& square, PieceBoards& boards) {
    for (char c : rank) {
        const unsigned code = PLACEMENT_CODES[static_cast<unsigned char>(c)];
        if (code >= DIGIT) {
            square = (square + code - DIGIT) & 63;
        } else if (code) {
            boards[code - 1] |= square_bit(square);
            square = (square + 1) & 63;
        } else {
            invalid_piece();
        }
    }
}

// Any placement: the text's last rank string is rank 1, so the rank strings are walked from
// the end and the square counter climbs from a1, never realigned at a slash.
PieceBoards read_any_placement(std::string_view placement) {
    PieceBoards boards{};
    unsigned square = 0;
    std::size_t end = placement.size();
    for (;;) {
        std::size_t slash = end == 0 ? std::string_view::npos : placement.rfind('/', end - 1);
        std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        read_rank(placement.substr(begin, end - begin), square, boards);
        if (slash == std::string_view::npos) break;
        end = slash;
    }
    return boards;
}

// The placement codes split for the branch-free reader below, two tables read by the same
// byte. PLACEMENT_SLOTS gives the slot the byte marks a square in: its piece index, a slot of
// its own for a slash, a spare one for a digit or a byte not allowed, and FIELD_END for the
// end of the field (ASCII white space or a byte from 0x80 up). PLACEMENT_COUNTS gives what
// it adds to the reader's count: the squares it describes in the low 32 bits, 1 for a slash in
// the high ones. A byte not allowed counts so many squares that the placement cannot look
// usual, and the literal reader reports it.
inline constexpr std::uint8_t SPARE_SLOT = PIECE_COUNT;
inline constexpr std::uint8_t SLASH_SLOT = PIECE_COUNT + 1;
inline constexpr std::uint8_t FIELD_END = 0x80;
inline constexpr std::uint64_t NOT_ALLOWED_SQUARES = 100;
inline constexpr unsigned SLASH_SHIFT = 32;
constexpr std::array<std::uint8_t, 256> placement_slots() {
    std::array<std::uint8_t, 256> slots{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const unsigned code = PLACEMENT_CODES[byte];
        slots[byte] = BYTE_CLASSES[byte] != WORD ? FIELD_END
                      : code && code < DIGIT     ? static_cast<std::uint8_t>(code - 1)
                      : byte == '/'              ? SLASH_SLOT
                                                 : SPARE_SLOT;
    }
    return slots;
}
inline constexpr std::array<std::uint8_t, 256> PLACEMENT_SLOTS = placement_slots();
constexpr std::array<std::uint64_t, 256> placement_counts() {
    std::array<std::uint64_t, 256> counts{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const unsigned code = PLACEMENT_CODES[byte];
        counts[byte] = code >= DIGIT ? code - DIGIT
                       : code        ? 1
                       : byte == '/' ? std::uint64_t{1} << SLASH_SHIFT
                                     : NOT_ALLOWED_SQUARES;
    }
    return counts;
}
inline constexpr std::array<std::uint64_t, 256> PLACEMENT_COUNTS = placement_counts();

// The bit of the n-th square a usual placement describes, by the low byte of the count n:
// square n XOR 56, as rank 8 comes first. Counts from 64 up mark nothing.
constexpr std::array<Bitboard, 256> described_square_bits() {
    std::array<Bitboard, 256> bits{};
    for (unsigned n = 0; n < SQUARE_COUNT; ++n) bits[n] = square_bit(n ^ 56);
    return bits;
}
inline constexpr std::array<Bitboard, 256> DESCRIBED_SQUARE_BITS = described_square_bits();

// What the slash slot holds after the usual placement, whose seven slashes come at the counts
// 8, 16, ..., 56.
constexpr Bitboard usual_slash_bits() {
    Bitboard bits = 0;
    for (unsigned rank = 1; rank < 8; ++rank) bits |= DESCRIBED_SQUARE_BITS[8 * rank];
    return bits;
}
inline constexpr Bitboard USUAL_SLASH_BITS = usual_slash_bits();

// The fast reader stops after this many bytes, so that its count can never wrap; a longer
// placement field is read by the literal reader.
inline constexpr std::size_t FAST_PLACEMENT_MAX = std::size_t{1} << 20;

// Reads the placement field, at which `fields` stands, and moves past it.
//
// The usual placement, eight rank strings of eight squares each, is read front to back in one
// pass with no branch but the one at the field's end, the n-th square it describes being
// square n XOR 56. A slash marks the square count it stands at in a slot of its own, so that
// seven slashes that marked the seven rank ends prove the shape. Every other placement is read
// again by read_any_placement.
PieceBoards read_placement(FieldReader& fields, std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t start = fields.pos();
    const std::size_t bound = std::min(text.size(), start + FAST_PLACEMENT_MAX);
    // Zeroed two words a step, which the compiler keeps as vector stores: a plain zero
    // initialiser becomes a string store, whose start-up costs more than the whole field.
    alignas(16) Bitboard slots[16];
    for (std::size_t i = 0; i < 16; i += 2) slots[i] = slots[i + 1] = 0;
    std::uint64_t count = 0;  // squares in the low 32 bits, slashes in the high ones
    std::size_t pos = start;
#pragma GCC unroll 4
    for (; pos < bound; ++pos) {
        const unsigned slot = PLACEMENT_SLOTS[bytes[pos]];
        if (slot & FIELD_END) break;
        slots[slot] |= DESCRIBED_SQUARE_BITS[static_cast<std::uint8_t>(count)];
        count += PLACEMENT_COUNTS[bytes[pos]];
    }
    if (pos == bound && bound < text.size()) {
        std::string_view field;
        fields.next(field);
        return read_any_placement(field);
    }
    // A byte from 0x80 up either starts white space, which ends the field, or a character
    // that is no piece letter.
    if (pos < text.size()) {
        std::size_t after = pos;
        if (!fields.space_at(after)) invalid_piece();
    }
    fields.pass_to(pos);

    const bool usual = count == (std::uint64_t{7} << SLASH_SHIFT | SQUARE_COUNT) &&
                       slots[SLASH_SLOT] == USUAL_SLASH_BITS;
    if (!usual) return read_any_placement(text.substr(start, pos - start));
    PieceBoards boards;
    for (std::size_t i = 0; i < PIECE_COUNT; ++i) boards[i] = slots[i];
    return boards;
}

// Reads the placement field, the first of the text.
PieceBoards first_field_placement(FieldReader& fields, std::string_view text) {
    if (!fields.start_field()) throw ChessError::absent();
    return read_placement(fields, text);
}

// What each byte of the castling field means to the one-pass reader below: the right it
// names (flags bits 1 to 4), CASTLING_STOP for "-", CASTLING_OTHER for any other character of
// a field, CASTLING_END for white space or a byte from 0x80 up.
inline constexpr unsigned CASTLING_STOP = 0x20, CASTLING_OTHER = 0x40, CASTLING_END = 0x80;
constexpr std::array<std::uint8_t, 256> castling_codes() {
    std::array<std::uint8_t, 256> codes{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        codes[byte] = BYTE_CLASSES[byte] != WORD ? CASTLING_END : CASTLING_OTHER;
    }
    codes['K'] = CASTLE_WK;
    codes['Q'] = CASTLE_WQ;
    codes['k'] = CASTLE_BK;
    codes['q'] = CASTLE_BQ;
    codes['-'] = CASTLING_STOP;
    return codes;
}
inline constexpr std::array<std::uint8_t, 256> CASTLING_CODES = castling_codes();

// Fields 2 to 4 in their usual form, read in one pass: a single space before each, every byte
// ASCII up to the end of the fourth. Returns false, having decided nothing, for any other
// form, which the field reader then reads with all its checks. The side and the castling
// letters are taken without a branch on their values, which differ from one text to the next.
bool read_usual_fields(std::string_view text, std::size_t pos, Flags& flags) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    auto word_at = [&](std::size_t i) { return i < size && BYTE_CLASSES[bytes[i]] == WORD; };
    if (pos + 3 > size || bytes[pos] != ' ' || bytes[pos + 2] != ' ') return false;
    const unsigned char side = bytes[pos + 1];
    if (side != 'w' && side != 'b') return false;
    Flags read = side == 'w' ? WHITE_TO_MOVE : 0;
    std::size_t i = pos + 3;
    if (!word_at(i)) return false;
    // Every character up to a "-" counts; after it none does.
    unsigned rights = 0, stopped = 0;
    for (; i < size; ++i) {
        const unsigned code = CASTLING_CODES[bytes[i]];
        if (code & CASTLING_END) break;
        rights |= stopped ? 0 : code;
        stopped |= code & CASTLING_STOP;
    }
    if (rights & CASTLING_OTHER) return false;
    read |= rights & CASTLE_MASK;
    if (i == size || bytes[i] != ' ' || !word_at(i + 1)) return false;
    const std::size_t start = i + 1;
    std::size_t end = start;
    while (word_at(end)) ++end;
    if (end < size && BYTE_CLASSES[bytes[end]] != SPACE) return false;
    const std::string_view en_passant = text.substr(start, end - start);
    if (en_passant != "-" && en_passant[0] >= 'a' && en_passant[0] <= 'h') {
        const unsigned shift = (read & WHITE_TO_MOVE) ? EP_WHITE_SHIFT : EP_BLACK_SHIFT;
        read |= Flags{1} << (shift + static_cast<unsigned>(en_passant[0] - 'a'));
    }
    flags = read;
    return true;
}

std::string_view required_field(FieldReader& fields) {
    std::string_view field;
    if (!fields.next(field)) throw ChessError::absent();
    return field;
}

}  // namespace

PieceBoards Board::pieces_from_fen(std::string_view fen) {
    FieldReader fields(fen);
    return first_field_placement(fields, fen);
}

Board Board::from_fen(std::string_view fen) {
    FieldReader fields(fen);
    const PieceBoards boards = first_field_placement(fields, fen);

    Flags flags = 0;
    if (read_usual_fields(fen, fields.pos(), flags)) return Board(boards, flags);
    std::string_view side = required_field(fields);
    if (side == "w") {
        flags = WHITE_TO_MOVE;
    } else if (side != "b") {
        invalid_fen("Invalid side-to-move");
    }

    for (char c : required_field(fields)) {
        if (c == '-') break;
        switch (c) {
            case 'K': flags |= CASTLE_WK; break;
            case 'Q': flags |= CASTLE_WQ; break;
            case 'k': flags |= CASTLE_BK; break;
            case 'q': flags |= CASTLE_BQ; break;
            default: invalid_fen("Invalid castling specifier");
        }
    }

    // Only the file letter of the en-passant square is read; the side to move gives the rank.
    std::string_view en_passant = required_field(fields);
    if (en_passant != "-" && en_passant[0] >= 'a' && en_passant[0] <= 'h') {
        unsigned shift = (flags & WHITE_TO_MOVE) ? EP_WHITE_SHIFT : EP_BLACK_SHIFT;
        flags |= Flags{1} << (shift + static_cast<unsigned>(en_passant[0] - 'a'));
    }
    return Board(boards, flags);
}

}  // namespace zelto
