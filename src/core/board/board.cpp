#include <algorithm>

#include "board/position.hpp"

namespace zelto {

// Both stacks grow geometrically, from room for a few moves, and are never shrunk by pop.
void Board::grow_history() {
    constexpr std::size_t FIRST_MOVES = 16;
    bitboard_history.reserve(
        std::max({2 * bitboard_history.capacity(), bitboard_history.size() + detail::MAX_SAVED,
                  FIRST_MOVES * 2}));
    move_history.reserve(
        std::max({2 * move_history.capacity(), move_history.size() + 1, FIRST_MOVES}));
}

void Board::reject_unusual_text(std::string_view text) {
    ChessMove move;
    std::string error;
    ChessMove::from_str(text, move, error);  // false with the error here, or a fault
    throw ChessError(ChessError::Kind::invalid_move, std::move(error));
}

}  // namespace zelto
