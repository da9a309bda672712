// A move as a 16-bit value, and its coordinate text ("e2e4", "e7e8q").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/types.hpp"

namespace zelto {

inline constexpr std::uint16_t SPECIAL_NONE = 0;
inline constexpr std::uint16_t SPECIAL_EN_PASSANT = 1;
inline constexpr std::uint16_t SPECIAL_DOUBLE_PUSH = 2;
inline constexpr std::uint16_t SPECIAL_CASTLE = 3;
inline constexpr std::uint16_t SPECIAL_PROMOTE_KNIGHT = 4;
inline constexpr std::uint16_t SPECIAL_PROMOTE_BISHOP = 5;
inline constexpr std::uint16_t SPECIAL_PROMOTE_ROOK = 6;
inline constexpr std::uint16_t SPECIAL_PROMOTE_QUEEN = 7;

// Longest text form: from square, to square, promotion letter.
inline constexpr std::size_t MOVE_TEXT_MAX = 5;

// Bit layout of `encoded`:
//   bits 0-5   from square
//   bits 6-11  to square
//   bits 12-15 special code (SPECIAL_*; 8 to 15 are unused and have no text form)
class ChessMove {
public:
    std::uint16_t encoded;

    ChessMove() = default;
    constexpr explicit ChessMove(std::uint16_t raw) : encoded(raw) {}

    // Builds a move from values known to be in range; no checks.
    static constexpr ChessMove make(unsigned from, unsigned to, unsigned special) {
        return ChessMove(static_cast<std::uint16_t>(from | to << 6 | special << 12));
    }

    // Checked constructor: from and to below 64, special below 16.
    static ChessMove new_move(std::uint16_t from, std::uint16_t to, std::uint16_t special);

    // Parses coordinate notation. Returns the move, or writes the reader's error text
    // into `error` and returns nothing; square characters out of range throw a fault.
    static bool from_str(std::string_view text, ChessMove& move, std::string& error);

    constexpr unsigned from() const { return encoded & 63; }
    constexpr unsigned to() const { return (encoded >> 6) & 63; }
    constexpr unsigned special() const { return encoded >> 12; }
    // The from and to squares together, from + 64 * to: an index of 4096 values.
    constexpr unsigned squares() const { return encoded & 0xFFF; }

    // Writes the text form into `out` (at least MOVE_TEXT_MAX bytes) and returns its length.
    std::size_t write_text(char* out) const;
    std::string text() const;

    friend constexpr bool operator==(ChessMove, ChessMove) = default;
};

}  // namespace zelto
