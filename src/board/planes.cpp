// The 12 x 64 cells of the plane export.
#include <array>
#include <bit>
#include <cstring>

#include "board/mod.hpp"

namespace zelto {

namespace {

// RANK_CELLS[b] holds, in memory order, byte f = bit f of b: one rank of a bitboard as eight
// cells of 0 or 1, file a first.
constexpr std::array<std::uint64_t, 256> rank_cells() {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned f = 0; f < 8; ++f) {
            const unsigned byte = std::endian::native == std::endian::little ? f : 7 - f;
            table[b] |= std::uint64_t{(b >> f) & 1} << (8 * byte);
        }
    }
    return table;
}
inline constexpr std::array<std::uint64_t, 256> RANK_CELLS = rank_cells();

}  // namespace

// Eight cells at a time, by table: one load and one store per rank.
void Board::fill_planes(const PieceBoards& boards, PlaneCells& cells) {
    for (std::size_t piece = 0; piece < PIECE_COUNT; ++piece) {
        const Bitboard b = boards[piece];
        for (unsigned rank = 0; rank < 8; ++rank) {
            std::memcpy(cells[piece].data() + 8 * rank, &RANK_CELLS[(b >> (8 * rank)) & 0xFF], 8);
        }
    }
}

}  // namespace zelto
