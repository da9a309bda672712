// King and knight steps, and castling.
#include "move_generator/mod.hpp"

namespace zelto {

std::size_t get_k_moves(Bitboard pieces, Bitboard own_pieces, const Offsets& offsets,
                        unsigned max_file_distance, ChessMove* out) {
    std::size_t n = 0;
    while (pieces) {
        unsigned s = pop_lsb(pieces);
        for (std::int16_t d : offsets) {
            std::uint16_t t = step(s, d);
            if (step_ok(s, t, max_file_distance) && !(own_pieces & square_bit(t))) {
                out[n++] = ChessMove::make(s, t, SPECIAL_NONE);
            }
        }
    }
    return n;
}

namespace {

struct CastlingWing {
    Flags right;
    unsigned checked[2];  // empty and not attacked, in this order
    Bitboard empty_only;
    ChessMove move;
};

struct CastlingSide {
    unsigned king_square;
    CastlingWing king_side, queen_side;
};

constexpr CastlingSide WHITE_CASTLING = {
    4,
    {CASTLE_WK, {5, 6}, 0, ChessMove::make(4, 6, SPECIAL_CASTLE)},
    {CASTLE_WQ, {2, 3}, square_bit(1), ChessMove::make(4, 2, SPECIAL_CASTLE)},
};
constexpr CastlingSide BLACK_CASTLING = {
    60,
    {CASTLE_BK, {61, 62}, 0, ChessMove::make(60, 62, SPECIAL_CASTLE)},
    {CASTLE_BQ, {58, 59}, square_bit(57), ChessMove::make(60, 58, SPECIAL_CASTLE)},
};

}  // namespace

std::size_t MoveGenerator::castle_moves(const Board& board, Bitboard king, Bitboard all_pieces,
                                        ChessMove* out) const {
    const unsigned side = board.white_to_move() ? 1 : 0;
    const CastlingSide& c = side ? WHITE_CASTLING : BLACK_CASTLING;
    if (!(king & square_bit(c.king_square))) return 0;
    if (square_in_check(board, c.king_square, side)) return 0;

    // The emptiness test comes first, so no occupied square is tested for attack.
    auto wing_open = [&](const CastlingWing& wing) {
        if (!(board.flags & wing.right)) return false;
        for (unsigned s : wing.checked) {
            if ((all_pieces & square_bit(s)) || square_in_check(board, s, side)) return false;
        }
        return !(all_pieces & wing.empty_only);
    };
    std::size_t n = 0;
    if (wing_open(c.king_side)) out[n++] = c.king_side.move;
    if (wing_open(c.queen_side)) out[n++] = c.queen_side.move;
    return n;
}

}  // namespace zelto
