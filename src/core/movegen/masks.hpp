// The relevance masks of the magic attack tables (the squares whose occupancy can change a
// slider's attacks) and the shifts that go with them.
#pragma once

#include <array>
#include <cstdint>

#include "common/types.hpp"
#include "movegen/square_table.hpp"
#include "movegen/step_tables.hpp"

namespace zelto {

// Squares whose occupancy can change a rook's attacks: its file on ranks 2-7, its rank on
// files b-g, not the square itself.
constexpr Bitboard rook_mask(unsigned square) {
    Bitboard mask =
        (Bitboard{0x0001010101010100} << file_of(square)) | (Bitboard{0x7E} << 8 * rank_of(square));
    return mask & ~square_bit(square);
}

// The squares on a diagonal through `square` that lie inside ranks 2-7 and files b-g.
constexpr Bitboard get_bishop_cross(unsigned square) {
    Bitboard mask = 0;
    for (std::int16_t d : {9, 7, -9, -7}) {
        unsigned cur = square;
        for (;;) {
            std::uint16_t next = step(cur, d);
            // A step that wraps round lands on file a or h, which ends the walk anyway.
            if (next > 63 || rank_of(next) == 0 || rank_of(next) == 7 || file_of(next) == 0 ||
                file_of(next) == 7) {
                break;
            }
            mask |= square_bit(next);
            cur = next;
        }
    }
    return mask;
}

inline constexpr SquareTable ROOK_MASKS = per_square(rook_mask);
inline constexpr SquareTable BISHOP_MASKS = per_square(get_bishop_cross);

// Each shift is 64 minus the size of the square's mask, so indexes fill 0 .. 2^n - 1.
constexpr std::array<std::uint16_t, SQUARE_COUNT> shifts_of(const SquareTable& masks) {
    std::array<std::uint16_t, SQUARE_COUNT> shifts{};
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        shifts[s] = static_cast<std::uint16_t>(64 - std::popcount(masks[s]));
    }
    return shifts;
}

inline constexpr std::array<std::uint16_t, SQUARE_COUNT> ROOK_SHIFTS = shifts_of(ROOK_MASKS);
inline constexpr std::array<std::uint16_t, SQUARE_COUNT> BISHOP_SHIFTS = shifts_of(BISHOP_MASKS);

}  // namespace zelto
