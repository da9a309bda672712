// The 12 x 64 cells of the plane export.
#include <cstring>

#include "board/position.hpp"
#include "common/cells.hpp"

namespace zelto {

// Eight cells at a time, by table: one load and one store per rank.
void Board::fill_planes(const PieceBoards& boards, PlaneCells& cells) {
    for (std::size_t piece = 0; piece < PIECE_COUNT; ++piece) {
        const Bitboard b = boards[piece];
        for (unsigned rank = 0; rank < 8; ++rank) {
            std::memcpy(cells[piece].data() + 8 * rank, &BYTE_CELLS[(b >> (8 * rank)) & 0xFF], 8);
        }
    }
}

}  // namespace zelto
