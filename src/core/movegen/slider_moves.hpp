// The move lists of the slider kernels: a slider's moves along its empty-board lines, a
// rook's along each ray, and the byte shuffles that pack the selected ones.
#pragma once

#include <cstdint>

#include "common/types.hpp"
#include "move/chess_move.hpp"
#include "movegen/line_tables.hpp"
#include "movegen/step_tables.hpp"

namespace zelto {

// A slider's moves for the compacting kernel: the move to each square of its lines on an
// empty board, in increasing target order, 16 slots per square (at most 14 are used).
// Gathering a target set's bits along the lines gives the mask of moves to keep.
struct SlideMoves {
    alignas(16) std::uint16_t ascending[SQUARE_COUNT][16];
};

constexpr SlideMoves slide_moves(const SquareTable& rays) {
    SlideMoves table{};
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        unsigned k = 0;
        for (Bitboard r = rays[s]; r;) {
            table.ascending[s][k++] = ChessMove::make(s, pop_lsb(r), SPECIAL_NONE).encoded;
        }
    }
    return table;
}
inline constexpr SlideMoves SLIDE_MOVES[2] = {slide_moves(ROOK_RAYS), slide_moves(BISHOP_RAYS)};

// A rook-line slider's moves for the ray kernel, which relies on the targets along each ray
// being the ray's first k squares: the moves along a ray are then a run of a list fixed per
// square, and k says where the run starts. `rook[s]` holds four 8-slot lists: south and west
// from the far end in, ending at the list's last slot (the run for k starts at slot 8 - k),
// then east and north from the near end out. Their runs, one after the other, are in
// increasing target order. Runs are copied as whole 8-slot blocks, which may read into the
// next list, the next square's lists and the padding at the end.
struct RayMoves {
    alignas(16) std::uint16_t rook[SQUARE_COUNT][32];
    std::uint16_t padding[8];
};

constexpr RayMoves ray_moves() {
    RayMoves table{};
    constexpr std::int16_t DIRECTIONS[4] = {-8, -1, 1, 8};  // south, west, east, north
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        for (unsigned r = 0; r < 4; ++r) {
            unsigned d = 1;
            for (unsigned cur = s;; ++d) {
                const std::uint16_t next = step(cur, DIRECTIONS[r]);
                if (!step_ok(cur, next, 1)) break;
                const unsigned slot = r < 2 ? 8 * r + 8 - d : 8 * r + d - 1;
                table.rook[s][slot] = ChessMove::make(s, next, SPECIAL_NONE).encoded;
                cur = next;
            }
        }
    }
    return table;
}
inline constexpr RayMoves RAY_MOVES = ray_moves();

// For each 8-bit mask, the bytes that pack the 16-bit values its bits select to the front.
struct Compaction {
    alignas(16) std::uint8_t shuffle[256][16];
};
constexpr Compaction compaction() {
    Compaction table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned out = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if (!((mask >> j) & 1)) continue;
            table.shuffle[mask][out++] = static_cast<std::uint8_t>(2 * j);
            table.shuffle[mask][out++] = static_cast<std::uint8_t>(2 * j + 1);
        }
        while (out < 16) table.shuffle[mask][out++] = 0x80;
    }
    return table;
}
inline constexpr Compaction COMPACTION = compaction();

}  // namespace zelto
