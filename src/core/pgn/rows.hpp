// Training rows from read games: one row per position of a game's main line, seen from the
// side to move, with the move played there as a policy action, the game's result from the
// mover's view, both players' ratings and the game and ply index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pgn/reader.hpp"

namespace zelto::pgn {

// Bytes of one row's planes: 12 planes of 8 ranks of 8 files, a bit a cell, as NumPy's
// packbits() packs a (12, 8, 8) array of bools, flattened: rank 1 first, file a in the high
// bit.
inline constexpr std::size_t PACKED_PLANE_BYTES = PIECE_COUNT * 8;

// A rating that is missing or no number.
inline constexpr std::int16_t NO_RATING = -1;

struct RowOptions {
    int min_elo = -1;  // both players rated at least this; -1 for no bound
};

// The rows of many games, column by column.
struct Rows {
    std::vector<std::uint8_t> planes;  // PACKED_PLANE_BYTES a row
    std::vector<std::int16_t> action;
    std::vector<std::int8_t> result;  // 1 the mover won, 0 a draw, -1 the mover lost
    std::vector<std::int16_t> white_elo, black_elo;
    std::vector<std::int64_t> game;
    std::vector<std::int32_t> ply;

    std::size_t size() const { return action.size(); }
};

// What became of the games offered.
struct RowCounts {
    std::uint64_t games = 0;       // games seen
    std::uint64_t used = 0;        // games that gave rows
    std::uint64_t unfinished = 0;  // no result 1-0, 0-1 or 1/2-1/2
    std::uint64_t broken = 0;      // with errors, or a start that could not be read
    std::uint64_t rating = 0;      // a player below the rating bound or without a rating
};

// The planes of `pieces` (already from the side to move) packed into `out`.
void pack_planes(const PieceBoards& pieces, std::uint8_t* out);

// A header's rating: 1 to 5 ASCII digits (at most 32767), or NO_RATING.
std::int16_t rating(const std::string* value);

// Appends the rows of `game`, which is game `index` of the input, or counts why it gives
// none. `scratch` is a board the replay may use.
void append_rows(const PgnGame& game, std::int64_t index, const RowOptions& options, Board& scratch,
                 Rows& rows, RowCounts& counts);

}  // namespace zelto::pgn
