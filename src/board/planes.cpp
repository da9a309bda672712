// The 12 x 64 cells of the plane export.
#include "board/mod.hpp"

namespace zelto {

// Branch-free: every cell is one shift and mask, which the compiler turns into vector code.
void Board::fill_planes(const PieceBoards& boards, PlaneCells& cells) {
    for (std::size_t piece = 0; piece < PIECE_COUNT; ++piece) {
        const Bitboard b = boards[piece];
        for (std::size_t square = 0; square < SQUARE_COUNT; ++square) {
            cells[piece][square] = static_cast<std::uint8_t>((b >> square) & 1);
        }
    }
}

}  // namespace zelto
