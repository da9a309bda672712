// Steps: the offsets of king and knight moves, the squares they reach (and those from which a
// pawn attacks), and the step moves of every square in the forms the kernels read.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "common/types.hpp"
#include "move/chess_move.hpp"
#include "movegen/square_table.hpp"

namespace zelto {

// A step from `square` by `offset`, in 16-bit unsigned arithmetic: a step below a1 wraps to
// a value above 63, so one comparison rejects both ends of the board.
constexpr std::uint16_t step(unsigned square, std::int16_t offset) {
    return static_cast<std::uint16_t>(square + static_cast<std::uint16_t>(offset));
}

// A step is on the board when it lands on 0..63 without wrapping round a side edge.
constexpr bool step_ok(unsigned square, std::uint16_t target, unsigned max_file_distance) {
    return target <= 63 && file_distance(square, target) <= max_file_distance;
}

using Offsets = std::array<std::int16_t, 8>;
inline constexpr Offsets KING_OFFSETS = {-8, 8, 1, -1, 9, 7, -9, -7};
inline constexpr Offsets KNIGHT_OFFSETS = {-17, -15, -6, 10, 17, 15, 6, -10};

constexpr SquareTable step_targets(const Offsets& offsets, unsigned max_file_distance) {
    SquareTable table{};
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        for (std::int16_t d : offsets) {
            std::uint16_t t = step(s, d);
            if (step_ok(s, t, max_file_distance)) table[s] |= square_bit(t);
        }
    }
    return table;
}

inline constexpr SquareTable KING_TARGETS = step_targets(KING_OFFSETS, 1);
inline constexpr SquareTable KNIGHT_TARGETS = step_targets(KNIGHT_OFFSETS, 2);
// Squares from which a black pawn attacks s (one rank above), and a white pawn (one below).
inline constexpr SquareTable BLACK_PAWN_ATTACKERS = step_targets({7, 9, 7, 9, 7, 9, 7, 9}, 1);
inline constexpr SquareTable WHITE_PAWN_ATTACKERS =
    step_targets({-7, -9, -7, -9, -7, -9, -7, -9}, 1);
// Indexed by the attackers' colour.
inline constexpr SquareTable PAWN_ATTACKERS[2] = {WHITE_PAWN_ATTACKERS, BLACK_PAWN_ATTACKERS};

// The step moves of one square, in the order of the offset table: the move for each target
// that is on the board, so a block copies moves and never builds one.
struct StepMoves {
    std::uint8_t count = 0;
    ChessMove moves[8] = {};
};

// One piece's step moves for every square, twice: as lists in offset order, and in the form
// the compacting kernel reads. There, bit j of a mask stands for the j-th offset in increasing
// order; `ascending[s]` holds square s's move for each of them (zero where the target is off
// the board, never selected). Rotating a target set right by s - `span` puts offset d on bit
// d + span, inside `pattern`; multiplying that by `magic` leaves in the top byte a number
// that differs for each subset of the pattern, and `shuffle[number]` holds the bytes that
// pick the selected moves out of `ascending[s]` in offset order.
struct StepTable {
    std::array<StepMoves, SQUARE_COUNT> lists;
    SquareTable targets;
    Bitboard pattern;
    unsigned span;
    std::uint64_t magic;
    alignas(16) std::uint16_t ascending[SQUARE_COUNT][8];
    alignas(16) std::uint8_t shuffle[256][16];

    constexpr const StepMoves& operator[](unsigned square) const { return lists[square]; }
    constexpr unsigned index(Bitboard rotated) const {
        return static_cast<unsigned>((rotated * magic) >> 56);
    }
};

// `magic` must give each of the 256 subsets of the pattern its own index; building the table
// fails to compile otherwise.
constexpr StepTable step_moves(const Offsets& offsets, unsigned max_file_distance,
                               std::uint64_t magic) {
    StepTable table{};
    table.magic = magic;
    Offsets sorted = offsets;
    for (unsigned i = 0; i < 8; ++i) {
        for (unsigned j = i + 1; j < 8; ++j) {
            if (sorted[j] < sorted[i]) std::swap(sorted[i], sorted[j]);
        }
    }
    table.span = static_cast<unsigned>(-sorted[0]);
    unsigned rank_in_sorted[8] = {};
    unsigned bit_of[8] = {};
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned j = 0; j < 8; ++j) {
            if (sorted[j] == offsets[k]) rank_in_sorted[k] = j;
        }
        bit_of[k] = static_cast<unsigned>(sorted[k] + static_cast<int>(table.span));
        table.pattern |= square_bit(bit_of[k]);
    }
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        for (unsigned k = 0; k < 8; ++k) {
            const std::uint16_t t = step(s, offsets[k]);
            if (!step_ok(s, t, max_file_distance)) continue;
            const ChessMove move = ChessMove::make(s, t, SPECIAL_NONE);
            table.lists[s].moves[table.lists[s].count++] = move;
            table.targets[s] |= square_bit(t);
            table.ascending[s][rank_in_sorted[k]] = move.encoded;
        }
    }
    bool taken[256] = {};
    for (unsigned mask = 0; mask < 256; ++mask) {
        Bitboard rotated = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if ((mask >> j) & 1) rotated |= square_bit(bit_of[j]);
        }
        const unsigned index = table.index(rotated);
        if (taken[index]) throw "two subsets of the step pattern share an index";
        taken[index] = true;
        unsigned out = 0;
        for (unsigned k = 0; k < 8; ++k) {
            const unsigned j = rank_in_sorted[k];
            if (!((mask >> j) & 1)) continue;
            table.shuffle[index][out++] = static_cast<std::uint8_t>(2 * j);
            table.shuffle[index][out++] = static_cast<std::uint8_t>(2 * j + 1);
        }
        while (out < 16) table.shuffle[index][out++] = 0x80;
    }
    return table;
}

inline constexpr StepTable KING_STEPS = step_moves(KING_OFFSETS, 1, 0x0c02600000000000);
inline constexpr StepTable KNIGHT_STEPS = step_moves(KNIGHT_OFFSETS, 2, 0x0208002020000000);

}  // namespace zelto
