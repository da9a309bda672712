// Bits as bytes: the eight bits of a byte spread over eight cells of 0 or 1, for the plane and
// observation writers, which store eight cells at a time.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace zelto {

// BYTE_CELLS[b] holds, in memory order, byte i = bit i of b (for a rank of a bitboard: file a
// first).
constexpr std::array<std::uint64_t, 256> byte_cells() {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned byte = std::endian::native == std::endian::little ? i : 7 - i;
            table[b] |= std::uint64_t{(b >> i) & 1} << (8 * byte);
        }
    }
    return table;
}
inline constexpr std::array<std::uint64_t, 256> BYTE_CELLS = byte_cells();

}  // namespace zelto
