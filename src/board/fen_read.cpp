// Reading FEN text: the lenient placement reader and the constructor's other fields.
#include "board/mod.hpp"
#include "common/utf8.hpp"

namespace zelto {

namespace {

// Splits text into fields at runs of Unicode white space.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    // Returns the next field, or false when the text has no more.
    bool next(std::string_view& field) {
        for (;;) {
            if (pos_ == text_.size()) return false;
            std::size_t after = pos_;
            if (!space_at(after)) break;
            pos_ = after;
        }
        const std::size_t start = pos_;
        std::size_t end = pos_;
        while (end < text_.size()) {
            std::size_t after = end;
            if (space_at(after)) break;
            end = after;
        }
        field = text_.substr(start, end - start);
        pos_ = end;
        return true;
    }

private:
    // Is the character at `pos` white space? Moves `pos` past the character either way.
    // ASCII is checked without decoding, as almost every FEN is ASCII.
    bool space_at(std::size_t& pos) const {
        const auto byte = static_cast<unsigned char>(text_[pos]);
        if (byte < 0x80) {
            ++pos;
            return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
        }
        return is_white_space(next_code_point(text_, pos));
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string_view required_field(FieldReader& fields) {
    std::string_view field;
    if (!fields.next(field)) throw ChessError::absent();
    return field;
}

[[noreturn]] void invalid_fen(const char* detail) {
    throw ChessError(ChessError::Kind::invalid_fen, detail);
}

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
            throw ChessError::fault("Invalid piece type");
        }
    }
}

// The text's last rank string is rank 1: the rank strings are walked from the end, so that
// the square counter climbs from a1 and is never realigned at a slash.
PieceBoards read_placement(std::string_view placement) {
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

}  // namespace

PieceBoards Board::pieces_from_fen(std::string_view fen) {
    FieldReader fields(fen);
    return read_placement(required_field(fields));
}

Board Board::from_fen(std::string_view fen) {
    FieldReader fields(fen);
    Board board;
    board.bitboards = read_placement(required_field(fields));

    std::string_view side = required_field(fields);
    if (side == "w") {
        board.flags = WHITE_TO_MOVE;
    } else if (side == "b") {
        board.flags = 0;
    } else {
        invalid_fen("Invalid side-to-move");
    }

    for (char c : required_field(fields)) {
        if (c == '-') break;
        switch (c) {
            case 'K': board.flags |= CASTLE_WK; break;
            case 'Q': board.flags |= CASTLE_WQ; break;
            case 'k': board.flags |= CASTLE_BK; break;
            case 'q': board.flags |= CASTLE_BQ; break;
            default: invalid_fen("Invalid castling specifier");
        }
    }

    // Only the file letter of the en-passant square is read; the side to move gives the rank.
    std::string_view en_passant = required_field(fields);
    if (en_passant != "-" && en_passant[0] >= 'a' && en_passant[0] <= 'h') {
        unsigned shift = board.white_to_move() ? EP_WHITE_SHIFT : EP_BLACK_SHIFT;
        board.flags |= Flags{1} << (shift + static_cast<unsigned>(en_passant[0] - 'a'));
    }
    return board;
}

}  // namespace zelto
