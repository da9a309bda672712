// The colour-exchanged mirror image of a position.
#include "board/mod.hpp"

namespace zelto {

void Board::reflect() {
    // Reversing the bytes of a bitboard maps rank r to rank 7 - r and keeps the files.
    for (unsigned kind = 0; kind < KINDS_PER_SIDE; ++kind) {
        Bitboard white = bitboards[kind];
        bitboards[kind] = __builtin_bswap64(bitboards[kind + BLACK_OFFSET]);
        bitboards[kind + BLACK_OFFSET] = __builtin_bswap64(white);
    }
    const Flags old = flags;
    flags = (old & ~USED_FLAGS) | (~old & WHITE_TO_MOVE) | ((old & CASTLE_BK) >> 2) |
            ((old & CASTLE_BQ) >> 2) | ((old & CASTLE_WK) << 2) | ((old & CASTLE_WQ) << 2) |
            (((old >> EP_BLACK_SHIFT) & EP_FILES) << EP_WHITE_SHIFT) |
            (((old >> EP_WHITE_SHIFT) & EP_FILES) << EP_BLACK_SHIFT);
    bitboard_history.release();
    move_history.release();
}

}  // namespace zelto
