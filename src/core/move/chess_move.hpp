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
    // into `error` and returns nothing; square characters out of range throw a fault. It
    // accepts exactly what from_usual_str() accepts, and tells the others' errors apart.
    static bool from_str(std::string_view text, ChessMove& move, std::string& error);

    // The usual text, four ASCII coordinates in range and perhaps a promotion letter, read
    // inline; false for any other text, which only from_str reads.
    static constexpr bool from_usual_str(std::string_view text, ChessMove& move) {
        unsigned special = SPECIAL_NONE;
        if (text.size() == 5) {
            special = promotion_code(text[4]);
            if (special == SPECIAL_NONE) return false;
        } else if (text.size() != 4) {
            return false;
        }
        // Each coordinate's distance from its base in 8-bit arithmetic, so that characters
        // below the base wrap round and fail like those above it.
        auto value = [&](std::size_t i, char base) {
            return static_cast<unsigned>(static_cast<std::uint8_t>(text[i] - base));
        };
        const unsigned from_file = value(0, 'a'), from_rank = value(1, '1');
        const unsigned to_file = value(2, 'a'), to_rank = value(3, '1');
        if ((from_file | from_rank | to_file | to_rank) > 7) return false;
        move = make(from_file + 8 * from_rank, to_file + 8 * to_rank, special);
        return true;
    }

    // The special code a promotion letter names, or SPECIAL_NONE for any other character.
    static constexpr unsigned promotion_code(char letter) {
        switch (letter) {
            case 'n':
            case 'N': return SPECIAL_PROMOTE_KNIGHT;
            case 'b':
            case 'B': return SPECIAL_PROMOTE_BISHOP;
            case 'r':
            case 'R': return SPECIAL_PROMOTE_ROOK;
            case 'q':
            case 'Q': return SPECIAL_PROMOTE_QUEEN;
            default: return SPECIAL_NONE;
        }
    }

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
