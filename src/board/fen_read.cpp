// Reading FEN text: the lenient placement reader and the constructor's other fields.
#include "board/mod.hpp"
#include "common/utf8.hpp"

namespace zelto {

namespace {

// What a byte says about white space: ASCII bytes answer at once; a byte from 0x80 up starts
// (or continues) a longer character, which is decoded to tell.
enum ByteClass : std::uint8_t { WORD = 0, SPACE = 1, WIDE = 2 };
constexpr std::array<std::uint8_t, 256> byte_classes() {
    std::array<std::uint8_t, 256> classes{};
    for (unsigned b = 0x09; b <= 0x0D; ++b) classes[b] = SPACE;
    classes[' '] = SPACE;
    for (unsigned b = 0x80; b < 0x100; ++b) classes[b] = WIDE;
    return classes;
}
inline constexpr std::array<std::uint8_t, 256> BYTE_CLASSES = byte_classes();

// Splits text into fields at runs of Unicode white space.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    // Returns the next field, or false when the text has no more.
    bool next(std::string_view& field) {
        if (!start_field()) return false;
        const std::size_t start = pos_;
        skip(false);
        field = text_.substr(start, pos_ - start);
        return true;
    }

    // Moves to the start of the next field; false when the text has no more.
    bool start_field() {
        skip(true);
        return pos_ < text_.size();
    }

    // Where the reader stands in the text, for a field read by hand and then passed over.
    std::size_t pos() const { return pos_; }
    void pass_to(std::size_t pos) { pos_ = pos; }

    // Is the character at `pos` white space? Moves `pos` past it either way.
    bool space_at(std::size_t& pos) const {
        const auto byte = static_cast<unsigned char>(text_[pos]);
        if (BYTE_CLASSES[byte] != WIDE) {
            ++pos;
            return BYTE_CLASSES[byte] == SPACE;
        }
        return is_white_space(next_code_point(text_, pos));
    }

private:
    // Moves past the characters that are white space (`space`) or are not.
    void skip(bool space) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
        const std::uint8_t same = space ? SPACE : WORD;
        while (pos_ < text_.size()) {
            const std::uint8_t c = BYTE_CLASSES[bytes[pos_]];
            if (c == same) {
                ++pos_;
                continue;
            }
            if (c != WIDE) return;
            std::size_t after = pos_;
            if (space_at(after) != space) return;
            pos_ = after;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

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

// The placement codes split for the branch-free reader below, one word per byte read in one
// load: the slot the byte marks (its piece index, or a spare slot) in bits 0-7, how many
// squares it counts in bits 8-15, 1 for a slash in bits 16-23, and bit 24 for the end of the
// field (ASCII white space or a byte from 0x80 up). A byte not allowed counts so many squares
// that the placement cannot look usual, and the literal reader reports it.
inline constexpr unsigned SPARE_SLOT = PIECE_COUNT;
inline constexpr unsigned NOT_ALLOWED_SQUARES = 100;
inline constexpr std::uint32_t STEP_FIELD_END = 1u << 24;
constexpr std::array<std::uint32_t, 256> placement_steps() {
    std::array<std::uint32_t, 256> steps{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const unsigned code = PLACEMENT_CODES[byte];
        const unsigned slot = code && code < DIGIT ? code - 1 : SPARE_SLOT;
        const unsigned squares = code >= DIGIT ? code - DIGIT
                                 : code        ? 1
                                 : byte == '/' ? 0
                                               : NOT_ALLOWED_SQUARES;
        const unsigned slash = byte == '/';
        const std::uint32_t end = BYTE_CLASSES[byte] != WORD ? STEP_FIELD_END : 0;
        steps[byte] = slot | squares << 8 | slash << 16 | end;
    }
    return steps;
}
inline constexpr std::array<std::uint32_t, 256> PLACEMENT_STEPS = placement_steps();

// The bit of the n-th square a usual placement describes (n from 0 to 63): square n XOR 56,
// as rank 8 comes first.
constexpr std::array<Bitboard, SQUARE_COUNT> described_square_bits() {
    std::array<Bitboard, SQUARE_COUNT> bits{};
    for (unsigned n = 0; n < SQUARE_COUNT; ++n) bits[n] = square_bit(n ^ 56);
    return bits;
}
inline constexpr std::array<Bitboard, SQUARE_COUNT> DESCRIBED_SQUARE_BITS = described_square_bits();

// The number of squares counted when each of the seven slashes is reached in the usual
// placement of eight rank strings of eight squares.
inline constexpr unsigned RANK_ENDS[7] = {8, 16, 24, 32, 40, 48, 56};

// Reads the placement field, at which `fields` stands, and moves past it.
//
// The usual placement, eight rank strings of eight squares each, is read front to back in one
// pass with no branch but the one at the field's end, the n-th square it describes being
// square n XOR 56. Every other placement is read again by read_any_placement.
PieceBoards read_placement(FieldReader& fields, std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t start = fields.pos();
    Bitboard slots[16] = {};
    unsigned rank_ends[16];
    unsigned counted = 0, slashes = 0;
    std::size_t pos = start;
    for (; pos < text.size(); ++pos) {
        const std::uint32_t step = PLACEMENT_STEPS[bytes[pos]];
        if (step & STEP_FIELD_END) break;
        slots[step & 0xF] |= DESCRIBED_SQUARE_BITS[counted & 63];
        counted += (step >> 8) & 0xFF;
        rank_ends[slashes & 15] = counted;
        slashes += (step >> 16) & 0xFF;
    }
    // A byte from 0x80 up either starts white space, which ends the field, or a character
    // that is no piece letter.
    if (pos < text.size()) {
        std::size_t after = pos;
        if (!fields.space_at(after)) invalid_piece();
    }
    fields.pass_to(pos);

    // With seven slashes, entries 0 to 6 were each written by a slash; the last rank string
    // ends where the count does.
    bool usual = slashes == 7 && counted == SQUARE_COUNT;
    for (unsigned rank = 0; rank < 7; ++rank) usual &= rank_ends[rank] == RANK_ENDS[rank];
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

// Fields 2 to 4 in their usual form, read in one pass: a single space before each, every byte
// ASCII up to the end of the fourth. Returns false, having decided nothing, for any other
// form, which the field reader then reads with all its checks.
bool read_usual_fields(std::string_view text, std::size_t pos, Flags& flags) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    auto word_at = [&](std::size_t i) { return i < size && BYTE_CLASSES[bytes[i]] == WORD; };
    if (pos + 3 > size || bytes[pos] != ' ' || bytes[pos + 2] != ' ') return false;
    Flags read = 0;
    if (bytes[pos + 1] == 'w') {
        read = WHITE_TO_MOVE;
    } else if (bytes[pos + 1] != 'b') {
        return false;
    }
    std::size_t i = pos + 3;
    if (!word_at(i)) return false;
    for (bool stopped = false; word_at(i); ++i) {
        if (stopped) continue;
        switch (bytes[i]) {
            case '-': stopped = true; break;
            case 'K': read |= CASTLE_WK; break;
            case 'Q': read |= CASTLE_WQ; break;
            case 'k': read |= CASTLE_BK; break;
            case 'q': read |= CASTLE_BQ; break;
            default: return false;
        }
    }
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
