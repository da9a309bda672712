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

// Indexed by side: 0 black, 1 white.
constexpr CastlingSide CASTLING[2] = {
    {
        60,
        {CASTLE_BK, {61, 62}, 0, ChessMove::make(60, 62, SPECIAL_CASTLE)},
        {CASTLE_BQ, {58, 59}, square_bit(57), ChessMove::make(60, 58, SPECIAL_CASTLE)},
    },
    {
        4,
        {CASTLE_WK, {5, 6}, 0, ChessMove::make(4, 6, SPECIAL_CASTLE)},
        {CASTLE_WQ, {2, 3}, square_bit(1), ChessMove::make(4, 2, SPECIAL_CASTLE)},
    },
};

}  // namespace

std::size_t MoveGenerator::castle_moves(const Board& board, Bitboard king, Bitboard all_pieces,
                                        ChessMove* out) const {
    const unsigned side = board.white_to_move() ? 1 : 0;
    const CastlingSide& c = CASTLING[side];
    if (!(king & square_bit(c.king_square))) return 0;

    // A wing is open when its right is set and its squares are empty; the attack tests, which
    // change nothing, are made only when some wing is open.
    auto open = [&](const CastlingWing& wing) {
        return (board.flags & wing.right) &&
               !(all_pieces &
                 (square_bit(wing.checked[0]) | square_bit(wing.checked[1]) | wing.empty_only));
    };
    const bool king_side = open(c.king_side), queen_side = open(c.queen_side);
    if (!king_side && !queen_side) return 0;

    const Bitboard occupancy = board.occupancy();
    const unsigned attackers = side ? BLACK_OFFSET : WHITE_OFFSET;
    auto attacked = [&](unsigned s) { return attacked_by(board, s, occupancy, attackers); };
    if (attacked(c.king_square)) return 0;
    std::size_t n = 0;
    for (const CastlingWing* wing : {&c.king_side, &c.queen_side}) {
        if ((wing == &c.king_side ? king_side : queen_side) && !attacked(wing->checked[0]) &&
            !attacked(wing->checked[1])) {
            out[n++] = wing->move;
        }
    }
    return n;
}

}  // namespace zelto
