// The lines through two squares and the squares between them, and the rays of a rook or a
// bishop on an empty board.
#pragma once

#include <array>
#include <cstdint>

#include "common/types.hpp"
#include "movegen/square_table.hpp"
#include "movegen/step_tables.hpp"

namespace zelto {

using LineTable = std::array<SquareTable, SQUARE_COUNT>;

// between: squares strictly between two aligned squares; line: the whole line through them.
constexpr LineTable line_table(bool between) {
    LineTable table{};
    for (unsigned a = 0; a < SQUARE_COUNT; ++a) {
        for (std::int16_t d : KING_OFFSETS) {
            Bitboard ray = 0, back = 0;
            for (unsigned cur = a;;) {
                std::uint16_t next = step(cur, d);
                if (!step_ok(cur, next, 1)) break;
                if (!between) ray |= square_bit(next);
                table[a][next] = between ? ray : 0;
                if (between) ray |= square_bit(next);
                cur = next;
            }
            if (between) continue;
            for (unsigned cur = a;;) {
                std::uint16_t next = step(cur, static_cast<std::int16_t>(-d));
                if (!step_ok(cur, next, 1)) break;
                back |= square_bit(next);
                cur = next;
            }
            Bitboard line = ray | back | square_bit(a);
            for (Bitboard r = ray; r;) table[a][pop_lsb(r)] = line;
        }
    }
    return table;
}

inline constexpr LineTable BETWEEN = line_table(true);
inline constexpr LineTable LINE = line_table(false);

// Every square a rook (or a bishop) on s would attack on an empty board.
constexpr SquareTable empty_board_rays(bool rook) {
    SquareTable rays{};
    for (unsigned a = 0; a < SQUARE_COUNT; ++a) {
        for (unsigned b = 0; b < SQUARE_COUNT; ++b) {
            const bool straight = file_of(a) == file_of(b) || rank_of(a) == rank_of(b);
            if (a != b && LINE[a][b] && straight == rook) rays[a] |= square_bit(b);
        }
    }
    return rays;
}

inline constexpr SquareTable ROOK_RAYS = empty_board_rays(true);
inline constexpr SquareTable BISHOP_RAYS = empty_board_rays(false);

}  // namespace zelto
