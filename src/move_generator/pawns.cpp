// Pawn candidates: captures, en passant, single and double steps, promotions.
#include "move_generator/mod.hpp"

namespace zelto {

namespace {

struct PawnRules {
    std::int16_t single_step, double_step, capture_offsets[2];
    unsigned start_rank, promotion_rank, en_passant_rank, en_passant_shift;
};

constexpr PawnRules WHITE_PAWNS = {8, 16, {7, 9}, 1, 6, 4, EP_WHITE_SHIFT};
constexpr PawnRules BLACK_PAWNS = {-8, -16, {-7, -9}, 6, 1, 3, EP_BLACK_SHIFT};

inline std::size_t add_promotions(unsigned from, unsigned to, ChessMove* out) {
    for (unsigned code = SPECIAL_PROMOTE_KNIGHT; code <= SPECIAL_PROMOTE_QUEEN; ++code) {
        *out++ = ChessMove::make(from, to, code);
    }
    return 4;
}

}  // namespace

std::size_t pawn_moves(Bitboard pawns, Bitboard own_pieces, Bitboard opponent_pieces,
                       Flags flags, ChessMove* out) {
    const PawnRules& r = (flags & WHITE_TO_MOVE) ? WHITE_PAWNS : BLACK_PAWNS;
    const Bitboard all_pieces = own_pieces | opponent_pieces;
    std::size_t n = 0;
    while (pawns) {
        const unsigned s = pop_lsb(pawns);
        const bool promotes = rank_of(s) == r.promotion_rank;
        for (std::int16_t offset : r.capture_offsets) {
            std::uint16_t t = step(s, offset);
            if (!step_ok(s, t, 1)) continue;
            if (opponent_pieces & square_bit(t)) {
                if (promotes) {
                    n += add_promotions(s, t, out + n);
                } else {
                    out[n++] = ChessMove::make(s, t, SPECIAL_NONE);
                }
            }
            // The flag alone admits the capture; the target square is not examined.
            if (rank_of(s) == r.en_passant_rank &&
                (flags >> (r.en_passant_shift + file_of(t)) & 1)) {
                out[n++] = ChessMove::make(s, t, SPECIAL_EN_PASSANT);
            }
        }
        std::uint16_t t = step(s, r.single_step);
        if (t > 63 || (all_pieces & square_bit(t))) continue;
        if (promotes) {
            n += add_promotions(s, t, out + n);
            continue;
        }
        out[n++] = ChessMove::make(s, t, SPECIAL_NONE);
        if (rank_of(s) == r.start_rank) {
            std::uint16_t t2 = step(s, r.double_step);
            if (t2 <= 63 && !(all_pieces & square_bit(t2))) {
                out[n++] = ChessMove::make(s, t2, SPECIAL_DOUBLE_PUSH);
            }
        }
    }
    return n;
}

}  // namespace zelto
