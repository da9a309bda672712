// The magic attack tables: each one built by walking the rays for every blocker arrangement.
#include <new>

#include "movegen/move_generator.hpp"

namespace zelto {

namespace {

// Every index a lookup makes is below TABLE_SIZE: no shift leaves more than twelve bits.
constexpr bool indexes_fit(const std::array<std::uint16_t, SQUARE_COUNT>& shifts) {
    for (std::uint16_t shift : shifts) {
        if (std::uint64_t{1} << (64 - (shift & 63)) > TABLE_SIZE) return false;
    }
    return true;
}
static_assert(indexes_fit(ROOK_SHIFTS) && indexes_fit(BISHOP_SHIFTS));

}  // namespace

void rook_bishop_moves(unsigned square, Bitboard mask, unsigned kind, Bitboard* table) {
    const bool rook = kind == ROOK_KIND;
    const Bitboard magic = rook ? ROOK_MAGICS[square] : BISHOP_MAGICS[square];
    const unsigned shift = (rook ? ROOK_SHIFTS[square] : BISHOP_SHIFTS[square]) & 63;
    static constexpr std::int16_t ROOK_STEPS[4] = {8, -8, 1, -1};
    static constexpr std::int16_t BISHOP_STEPS[4] = {9, -9, 7, -7};
    const std::int16_t* steps = rook ? ROOK_STEPS : BISHOP_STEPS;

    // The subsets of the mask in counter order: bit j of the counter stands for the mask's
    // j-th lowest square, so stepping the subset by (subset - mask) & mask counts up.
    const std::uint64_t subsets = std::uint64_t{1} << std::popcount(mask);
    Bitboard occupancy = 0;
    for (std::uint64_t counter = 0; counter < subsets;
         ++counter, occupancy = (occupancy - mask) & mask) {
        Bitboard attacks = 0;
        for (unsigned k = 0; k < 4; ++k) {
            for (unsigned cur = square;;) {
                std::uint16_t next = step(cur, steps[k]);
                if (!step_ok(cur, next, 1)) break;
                attacks |= square_bit(next);
                if (occupancy & square_bit(next)) break;
                cur = next;
            }
        }
        table[(occupancy * magic) >> shift] = attacks;
    }
}

// The tables come zero-filled from calloc: pages that no used entry touches are never
// written, so only about 1.6 MiB of the 4 MiB becomes resident.
MoveGenerator::MoveGenerator()
    : attack_tables_(
          static_cast<Bitboard*>(std::calloc(TABLE_COUNT * TABLE_SIZE, sizeof(Bitboard)))) {
    if (!attack_tables_) throw std::bad_alloc();
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        Bitboard* rook = attack_tables_.get() + 2 * s * TABLE_SIZE;
        Bitboard* bishop = rook + TABLE_SIZE;
        rook_bishop_moves(s, ROOK_MASKS[s], ROOK_KIND, rook);
        rook_bishop_moves(s, get_bishop_cross(s), BISHOP_KIND, bishop);
        magics_[0][s] = {ROOK_MASKS[s], ROOK_MAGICS[s], rook, ROOK_SHIFTS[s] & 63u};
        magics_[1][s] = {BISHOP_MASKS[s], BISHOP_MAGICS[s], bishop, BISHOP_SHIFTS[s] & 63u};
    }
}

}  // namespace zelto
