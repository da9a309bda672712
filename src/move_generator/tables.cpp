// Building one magic attack table by walking the rays for every blocker arrangement.
#include "fault.hpp"
#include "move_generator/mod.hpp"

namespace zelto {

void rook_bishop_moves(unsigned square, Bitboard mask, unsigned kind, Bitboard* table) {
    const bool rook = kind == ROOK_KIND;
    const Bitboard magic = rook ? ROOK_MAGICS[square] : BISHOP_MAGICS[square];
    // Keeping the shift below 64 keeps the right shift of a 64-bit value defined.
    const unsigned shift = (rook ? ROOK_SHIFTS[square] : BISHOP_SHIFTS[square]) & 63;
    static constexpr std::int16_t ROOK_STEPS[4] = {8, -8, 1, -1};
    static constexpr std::int16_t BISHOP_STEPS[4] = {9, -9, 7, -7};
    const std::int16_t* steps = rook ? ROOK_STEPS : BISHOP_STEPS;

    unsigned mask_squares[SQUARE_COUNT];
    unsigned n = 0;
    for (Bitboard m = mask; m;) mask_squares[n++] = pop_lsb(m);

    // Each bit of counter places one blocker: counter 5, binary 101, fills mask_squares[0] and
    // mask_squares[2]. A mask of n squares gives 2^n arrangements, the empty one first.
    for (std::uint64_t counter = 0; counter < (std::uint64_t{1} << n); ++counter) {
        Bitboard occupancy = 0;
        for (unsigned j = 0; j < n; ++j) {
            if (counter >> j & 1) occupancy |= square_bit(mask_squares[j]);
        }
        Bitboard attacks = 0;
        for (unsigned k = 0; k < 4; ++k) {
            for (unsigned cur = square;;) {
                std::uint16_t next = step(cur, steps[k]);
                // Ends the ray at the board's edge: from square 7 a step of 1 gives 8, which is on
                // the next rank and seven files away.
                if (!step_ok(cur, next, 1)) break;
                attacks |= square_bit(next);
                if (occupancy & square_bit(next)) break;
                cur = next;
            }
        }
        std::uint64_t index = (occupancy * magic) >> shift;
        if (index >= TABLE_SIZE) throw ChessError::fault("Magic index out of range");
        // Arrangements may share an entry only if their attacks agree, since a later one
        // overwrites it.
        table[index] = attacks;
    }
}

}  // namespace zelto
