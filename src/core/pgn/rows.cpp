/*
 * Turns a read game into training rows by replaying its moves on a scratch board and writing a row
 * just before each move is played. append_rows filters first, testing for a broken game, then a
 * missing result, then the rating bound, and a game raises one of those counters or `used`. It
 * grows the columns together before the replay, so one row number means the same position in each
 * of them, and rows already there stay as they are.
 */
#include "pgn/rows.hpp"

#include <bit>
#include <cstring>

#include "game/actions.hpp"

namespace zelto::pgn {

namespace {

// Reverses the bits within each byte: file a moves from the low bit to the high one.
constexpr std::uint64_t reverse_bits_in_bytes(std::uint64_t b) {
    // Swaps neighbouring bits, then pairs, then halves of a byte: 0x01 becomes 0x02, then 0x08,
    // then 0x80.
    b = ((b >> 1) & 0x5555555555555555) | ((b & 0x5555555555555555) << 1);
    b = ((b >> 2) & 0x3333333333333333) | ((b & 0x3333333333333333) << 2);
    return ((b >> 4) & 0x0F0F0F0F0F0F0F0F) | ((b & 0x0F0F0F0F0F0F0F0F) << 4);
}

// White's result, or 2 for a game without one.
int white_result_of(const std::string& result) {
    int white;
    if (result == "1-0") {
        white = 1;
    } else if (result == "0-1") {
        white = -1;
    } else if (result == "1/2-1/2") {
        white = 0;
    } else {
        return 2;
    }
    return white;
}

}  // namespace

void pack_planes(const PieceBoards& pieces, std::uint8_t* out) {
    for (std::size_t i = 0; i < PIECE_COUNT; ++i) {
        std::uint64_t packed = reverse_bits_in_bytes(pieces[i]);
        // The copy must put the low byte, rank 1, first in memory, which a big-endian machine
        // would otherwise put last.
        if constexpr (std::endian::native == std::endian::big) packed = __builtin_bswap64(packed);
        std::memcpy(out + 8 * i, &packed, 8);
    }
}

std::int16_t rating(const std::string* value) {
    // At most five digits keep the sum below 100000, so it cannot overflow; "40000" passes here
    // and is turned away by the last line.
    if (!value || value->empty() || value->size() > 5) return NO_RATING;
    int number = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return NO_RATING;
        number = number * 10 + (c - '0');
    }
    return number > 32767 ? NO_RATING : static_cast<std::int16_t>(number);
}

void append_rows(const PgnGame& game, std::int64_t index, const RowOptions& options, Board& scratch,
                 Rows& rows, RowCounts& counts) {
    ++counts.games;
    if (!game.moves_read || !game.errors.empty()) {
        ++counts.broken;
        return;
    }
    const int white_result = white_result_of(game.result);
    if (white_result == 2) {
        ++counts.unfinished;
        return;
    }
    const std::int16_t white_elo = rating(game.header("WhiteElo"));
    const std::int16_t black_elo = rating(game.header("BlackElo"));
    // A missing rating is -1, so a bound of 0 already demands that both players have one.
    if (options.min_elo >= 0 && (white_elo < options.min_elo || black_elo < options.min_elo)) {
        ++counts.rating;
        return;
    }
    ++counts.used;
    // A game without moves counts as used and adds no rows.
    const std::size_t first = rows.size(), n = game.moves.size();
    rows.planes.resize((first + n) * PACKED_PLANE_BYTES);
    rows.action.resize(first + n);
    rows.result.resize(first + n);
    rows.white_elo.resize(first + n, white_elo);
    rows.black_elo.resize(first + n, black_elo);
    rows.game.resize(first + n, index);
    rows.ply.resize(first + n);
    scratch.bitboards = game.start.bitboards;
    scratch.flags = game.start.flags;
    for (std::size_t p = 0; p < n; ++p) {
        // Read before the push, which passes the turn; the position after the last move gets no
        // row.
        const Colour mover = scratch.side_to_move();
        const std::size_t row = first + p;
        pack_planes(scratch.pieces_from_side_to_move(), &rows.planes[row * PACKED_PLANE_BYTES]);
        // A Chess960 game's castling moves have actions 4672 (h-side) and 4673 (a-side).
        rows.action[row] =
            static_cast<std::int16_t>(game.chess960 ? chess960_action_of(game.moves[p], mover)
                                                    : action_of(game.moves[p], mover));
        rows.result[row] = static_cast<std::int8_t>(mover == WHITE ? white_result : -white_result);
        rows.ply[row] = static_cast<std::int32_t>(p);
        if (game.chess960) [[unlikely]] {
            push_chess960_move(scratch, game.castling, game.moves[p]);
        } else {
            scratch.push_move(game.moves[p]);
        }
    }
    scratch.move_history.drop(scratch.move_history.size());
    scratch.bitboard_history.drop(scratch.bitboard_history.size());
}

}  // namespace zelto::pgn
