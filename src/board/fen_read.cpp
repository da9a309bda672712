// Reading FEN text: the lenient placement reader and the constructor's other fields.
#include "board/mod.hpp"
#include "utf8.hpp"

namespace zelto {

namespace {

// Splits text into fields at runs of Unicode white space.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    // Returns the next field, or false when the text has no more.
    bool next(std::string_view& field) {
        std::size_t start = skip_space();
        if (start == text_.size()) return false;
        std::size_t end = start;
        while (end < text_.size()) {
            std::size_t after = end;
            if (is_white_space(next_code_point(text_, after))) break;
            end = after;
        }
        field = text_.substr(start, end - start);
        pos_ = end;
        return true;
    }

private:
    std::size_t skip_space() {
        while (pos_ < text_.size()) {
            std::size_t after = pos_;
            if (!is_white_space(next_code_point(text_, after))) break;
            pos_ = after;
        }
        return pos_;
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

// White piece index of a letter regardless of case, or NO_PIECE.
unsigned kind_of_letter(char c) {
    switch (c | 0x20) {
        case 'p': return PAWN;
        case 'n': return KNIGHT;
        case 'b': return BISHOP;
        case 'r': return ROOK;
        case 'q': return QUEEN;
        case 'k': return KING;
        default: return detail::NO_PIECE;
    }
}

// Walks one rank string, counting squares from wherever the previous one stopped.
void read_rank(std::string_view rank, unsigned& square, PieceBoards& boards) {
    for (char c : rank) {
        if (c >= '0' && c <= '9') {
            square = (square + static_cast<unsigned>(c - '0')) & 63;
            continue;
        }
        unsigned kind = kind_of_letter(c);
        if (kind == detail::NO_PIECE) throw ChessError::fault("Invalid piece type");
        unsigned piece = (c >= 'a' && c <= 'z') ? kind + BLACK_OFFSET : kind;
        boards[piece] |= square_bit(square);
        square = (square + 1) & 63;
    }
}

}  // namespace

PieceBoards Board::pieces_from_fen(std::string_view fen) {
    FieldReader fields(fen);
    std::string_view placement = required_field(fields);
    PieceBoards boards{};
    // The text's last rank string is rank 1: walk the rank strings from the end, so that the
    // square counter climbs from a1 and is never realigned at a slash.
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

Board Board::from_fen(std::string_view fen) {
    Board board;
    board.bitboards = pieces_from_fen(fen);

    FieldReader fields(fen);
    required_field(fields);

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
