// Reading coordinate notation into a ChessMove.
#include <cstdint>

#include "chess_move/mod.hpp"
#include "common/fault.hpp"
#include "common/utf8.hpp"

namespace zelto {

namespace {

// One square coordinate: the character's distance from `base` in 8-bit arithmetic, so that
// characters below the base wrap round and fail like those above it.
unsigned coordinate(std::string_view text, std::size_t& pos, char32_t base, const char* fault) {
    if (pos >= text.size()) {
        throw ChessError::fault("Index out of range: move text has fewer than four characters");
    }
    char32_t c = next_code_point(text, pos);
    auto value = static_cast<std::uint8_t>(c - base);
    if (value > 7) throw ChessError::fault(fault);
    return value;
}

}  // namespace

bool ChessMove::from_str(std::string_view text, ChessMove& move, std::string& error) {
    if (text.size() != 4 && text.size() != 5) {
        error = "Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: ";
        error += text;
        return false;
    }
    if (from_usual_str(text, move)) return true;
    unsigned special = SPECIAL_NONE;
    if (text.size() == 5) {
        // A non-ASCII last character ends in a continuation byte, which is no letter either.
        special = promotion_code(text[4]);
        if (special == SPECIAL_NONE) {
            error = "Unsupported promotion type";
            return false;
        }
    }
    std::size_t pos = 0;
    unsigned from_file = coordinate(text, pos, U'a', "assertion failed: from_file <= 7");
    unsigned from_rank = coordinate(text, pos, U'1', "assertion failed: from_rank <= 7");
    unsigned to_file = coordinate(text, pos, U'a', "assertion failed: to_file <= 7");
    unsigned to_rank = coordinate(text, pos, U'1', "assertion failed: to_rank <= 7");
    move = make(from_file + 8 * from_rank, to_file + 8 * to_rank, special);
    return true;
}

}  // namespace zelto
