#include "board/mod.hpp"

namespace zelto {

void Board::push_text(std::string_view text) {
    ChessMove move;
    std::string error;
    if (!ChessMove::from_str(text, move, error)) {
        throw ChessError(ChessError::Kind::invalid_move, std::move(error));
    }
    push_move(move);
}

}  // namespace zelto
