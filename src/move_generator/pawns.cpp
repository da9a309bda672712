// Pawn candidates: captures, en passant, single and double steps, promotions.
#include "move_generator/blocks.hpp"

namespace zelto {

std::size_t pawn_moves(Bitboard pawns, Bitboard own_pieces, Bitboard opponent_pieces, Flags flags,
                       ChessMove* out) {
    return blocks::pawn_block(pawns, own_pieces, opponent_pieces, flags, blocks::EveryCandidate{},
                              out);
}

}  // namespace zelto
