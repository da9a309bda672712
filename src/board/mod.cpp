/*
 * Turns coordinate text into a move on the board, throwing for unreadable text, an empty from
 * square or a missing promotion letter before apply_move is reached.
 */
#include "board/mod.hpp"

namespace zelto {

void Board::push_text(std::string_view text) {
    ChessMove move;
    std::string error;
    if (!ChessMove::from_str(text, move, error)) {
        throw ChessError(ChessError::Kind::invalid_move, std::move(error));
    }
    const unsigned mover = piece_on(move.from());
    if (mover == detail::NO_PIECE) throw ChessError::absent();
    if ((mover == WHITE_PAWN || mover == BLACK_PAWN) && detail::reaches_last_rank(move.to()) &&
        !detail::is_promotion_code(move.special())) {
        // Text like e7e8 gets past from_str, which sees no board; that a pawn is moving is known
        // only once piece_on has answered.
        throw ChessError(ChessError::Kind::invalid_move, "Missing promotion piece");
    }
    apply_move(move, mover);
}

}  // namespace zelto
