// The pawn rules of each side to move, and the packed pawn moves built from them.
#pragma once

#include <array>
#include <cstdint>

#include "common/types.hpp"
#include "move/chess_move.hpp"

namespace zelto {

// Pawn rules of one side to move. The first capture goes towards the a-file for white and
// towards the h-file for black; `first_edge` and `second_edge` are the files a pawn on which
// has no capture in that direction.
struct PawnRules {
    std::int16_t single_step, double_step, first_capture, second_capture;
    unsigned start_rank, promotion_rank, en_passant_rank;
    Bitboard first_edge, second_edge;
};

inline constexpr PawnRules PAWN_RULES[2] = {
    {8, 16, 7, 9, 1, 6, 4, FILE_A, FILE_H},      // white
    {-8, -16, -7, -9, 6, 1, 3, FILE_H, FILE_A},  // black
};

// A pawn's ordinary moves four at a time. Bit k of a code selects the pawn's k-th move kind
// (first capture, second capture, single step, double step); PAWN_PACKS[side][code] holds
// the selected moves' 16-bit values less 65 times the from square, lowest lane first, so
// adding PAWN_FROM_LANES[from] gives all of the pawn's moves in order (each lane stays within
// 16 bits, so no carry crosses lanes).
inline constexpr std::uint64_t PAWN_LANES = 0x0001000100010001;

constexpr std::array<std::uint64_t, 16> pawn_packs(const PawnRules& r) {
    const std::int64_t deltas[4] = {r.first_capture * 64, r.second_capture * 64, r.single_step * 64,
                                    r.double_step * 64 + (SPECIAL_DOUBLE_PUSH << 12)};
    std::array<std::uint64_t, 16> packs{};
    for (unsigned code = 0; code < 16; ++code) {
        std::uint64_t pack = 0;
        unsigned lane = 0;
        for (unsigned k = 0; k < 4; ++k) {
            if (code >> k & 1) pack += static_cast<std::uint64_t>(deltas[k]) << (16 * lane++);
        }
        packs[code] = pack;
    }
    return packs;
}

inline constexpr std::array<std::uint64_t, 16> PAWN_PACKS[2] = {pawn_packs(PAWN_RULES[WHITE]),
                                                                pawn_packs(PAWN_RULES[BLACK])};

// 65 times each from square in all four lanes, to add to a pack: one load, where the compiler
// turns the multiply into a chain of shifts and adds.
constexpr std::array<std::uint64_t, SQUARE_COUNT> pawn_from_lanes() {
    std::array<std::uint64_t, SQUARE_COUNT> lanes{};
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) lanes[s] = s * 65 * PAWN_LANES;
    return lanes;
}
inline constexpr std::array<std::uint64_t, SQUARE_COUNT> PAWN_FROM_LANES = pawn_from_lanes();

// Moves `b` by a signed square offset; bits leaving the board are dropped.
constexpr Bitboard shift_by(Bitboard b, int offset) {
    return offset >= 0 ? b << offset : b >> -offset;
}

}  // namespace zelto
