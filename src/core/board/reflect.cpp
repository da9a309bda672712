// The colour-exchanged mirror image of a position.
#include "board/position.hpp"

namespace zelto {

PieceBoards Board::reflected_pieces(const PieceBoards& pieces) {
    // Reversing the bytes of a bitboard maps rank r to rank 7 - r and keeps the files.
    PieceBoards reflected;
    for (unsigned kind = 0; kind < KINDS_PER_SIDE; ++kind) {
        reflected[kind] = __builtin_bswap64(pieces[kind + BLACK_OFFSET]);
        reflected[kind + BLACK_OFFSET] = __builtin_bswap64(pieces[kind]);
    }
    return reflected;
}

void Board::reflect() {
    bitboards = reflected_pieces(bitboards);
    const Flags old = flags;
    flags = (old & ~USED_FLAGS) | (~old & WHITE_TO_MOVE) | ((old & CASTLE_BK) >> 2) |
            ((old & CASTLE_BQ) >> 2) | ((old & CASTLE_WK) << 2) | ((old & CASTLE_WQ) << 2) |
            (((old >> EP_BLACK_SHIFT) & EP_FILES) << EP_WHITE_SHIFT) |
            (((old >> EP_WHITE_SHIFT) & EP_FILES) << EP_BLACK_SHIFT);
    bitboard_history.release();
    move_history.release();
}

}  // namespace zelto
