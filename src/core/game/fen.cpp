// A game's FEN: reading it, with the checks that a game can reach the position, and writing it
// with the game's counters and its castling field.
#include <bit>

#include "board/fen_fields.hpp"
#include "game/game.hpp"

namespace zelto {

namespace {

inline constexpr std::uint32_t COUNTER_MAX = 999'999'999;

[[noreturn]] void invalid_fen(const std::string& detail) {
    throw ChessError(ChessError::Kind::invalid_fen, detail);
}

[[noreturn]] void invalid_position(const char* reason) {
    throw ChessError::invalid(std::string("Invalid position: ") + reason);
}

// A counter field: ASCII digits only, at most COUNTER_MAX.
std::uint32_t read_counter(std::string_view field, const char* what) {
    std::uint64_t value = 0;
    if (field.empty() || field.size() > 9) invalid_fen(std::string("Invalid ") + what);
    for (char c : field) {
        if (c < '0' || c > '9') invalid_fen(std::string("Invalid ") + what);
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return static_cast<std::uint32_t>(value);
}

// The en-passant field, already read by the board as a file: it must name the square behind a
// pawn of the side not to move that has just advanced two squares, on the rank the side to
// move gives, with that pawn in place and the two squares it crossed empty.
void check_en_passant(std::string_view field, const Board& board) {
    if (field == "-") return;
    const bool white = board.white_to_move();
    if (field.size() != 2 || field[0] < 'a' || field[0] > 'h' || field[1] != (white ? '6' : '3')) {
        invalid_fen("Invalid en-passant square");
    }
    const unsigned file = static_cast<unsigned>(field[0] - 'a');
    const unsigned pawn_square = (white ? 32 : 24) + file;
    const unsigned target = (white ? 40 : 16) + file, start = (white ? 48 : 8) + file;
    const Bitboard pawns = board.bitboards[white ? BLACK_PAWN : WHITE_PAWN];
    if (!(pawns & square_bit(pawn_square)) ||
        (board.occupancy() & (square_bit(target) | square_bit(start)))) {
        invalid_fen("Invalid en-passant square");
    }
}

void check_position(const MoveGenerator& generator, const Board& board) {
    Bitboard seen = 0;
    for (Bitboard b : board.bitboards) {
        if (seen & b) invalid_position("two pieces on one square");
        seen |= b;
    }
    for (Colour side : {WHITE, BLACK}) {
        const int kings = std::popcount(board.bitboards[piece(side, KING)]);
        if (kings == 0) invalid_position(side == WHITE ? "white has no king" : "black has no king");
        if (kings > 1) {
            invalid_position(side == WHITE ? "white has more than one king"
                                           : "black has more than one king");
        }
    }
    if ((board.bitboards[WHITE_PAWN] | board.bitboards[BLACK_PAWN]) & (RANK_1 | rank_bits(7))) {
        invalid_position("a pawn on the first or last rank");
    }
    const Colour waiting = opposite(board.side_to_move());
    const unsigned king = lsb(board.bitboards[piece(waiting, KING)]);
    if (generator.square_in_check(board, king, waiting == WHITE ? 1 : 0)) {
        invalid_position("the side not to move is in check");
    }
}

// A castling right stands only while its king and rook are on their squares.
Flags castling_in_place(const Board& board) {
    const auto& b = board.bitboards;
    auto on = [&](unsigned piece_index, unsigned square) {
        return (b[piece_index] & square_bit(square)) != 0;
    };
    Flags rights = 0;
    if (on(WHITE_KING, 4)) {
        if (on(WHITE_ROOK, 7)) rights |= CASTLE_WK;
        if (on(WHITE_ROOK, 0)) rights |= CASTLE_WQ;
    }
    if (on(BLACK_KING, 60)) {
        if (on(BLACK_ROOK, 63)) rights |= CASTLE_BK;
        if (on(BLACK_ROOK, 56)) rights |= CASTLE_BQ;
    }
    return board.flags & (rights | ~CASTLE_MASK);
}

}  // namespace

Game Game::from_fen(const MoveGenerator& generator, std::string_view fen) {
    Board board;
    try {
        board = Board::from_fen(fen);
    } catch (const ChessError& e) {
        // What the board's reader leaves unchecked is bad input all the same here.
        if (e.kind() == ChessError::Kind::internal_fault) invalid_fen(e.message());
        throw;
    }
    fen::FieldReader fields(fen);
    std::string_view field;
    for (int skipped = 0; skipped < 3; ++skipped) fields.next(field);
    fields.next(field);
    check_en_passant(field, board);
    std::uint32_t halfmove_clock = 0, fullmove_number = 1;
    if (fields.next(field)) halfmove_clock = read_counter(field, "halfmove clock");
    if (fields.next(field)) {
        fullmove_number = read_counter(field, "fullmove number");
        if (fullmove_number == 0) fullmove_number = 1;
    }
    if (fields.next(field)) invalid_fen("Unexpected field after the fullmove number");
    static_assert(COUNTER_MAX < 0xFFFFFFFF / 2);
    check_position(generator, board);
    board.flags = castling_in_place(board);
    return Game(generator, board, halfmove_clock, fullmove_number);
}

namespace {

std::string six_field_fen(const Board& board, std::uint32_t halfmove_clock,
                          std::uint32_t fullmove_number) {
    char text[FEN_TEXT_MAX];
    std::string out(text, board.write_fen(text));
    out += ' ';
    out += std::to_string(halfmove_clock);
    out += ' ';
    out += std::to_string(fullmove_number);
    return out;
}

}  // namespace

std::string Game::fen() const {
    if (chess960_) [[unlikely]]
        return write_fen(board_, halfmove_clock(), fullmove_number(), false);
    return six_field_fen(board_, halfmove_clock(), fullmove_number());
}

std::string Game::shredder_fen() const {
    return write_fen(board_, halfmove_clock(), fullmove_number(), true);
}

std::string Game::write_fen(const Board& board, std::uint32_t halfmove_clock,
                            std::uint32_t fullmove_number, bool shredder) const {
    // The board's writer with no rights gives "-" as the castling field, which is replaced.
    std::string text = six_field_fen(Board(board.bitboards, board.flags & ~CASTLE_MASK),
                                     halfmove_clock, fullmove_number);
    const std::size_t field = text.find(' ', text.find(' ') + 1) + 1;
    std::string out = text.substr(0, field);
    out += castling_field(board.bitboards, board.flags, shredder);
    out.append(text, field + 1);
    return out;
}

std::string Game::root_fen() const {
    const Ply& root = plies_.front();
    const Board board(root.key.pieces, root.flags);
    if (chess960_) return write_fen(board, root.halfmove_clock, root.fullmove_number, false);
    return six_field_fen(board, root.halfmove_clock, root.fullmove_number);
}

}  // namespace zelto
