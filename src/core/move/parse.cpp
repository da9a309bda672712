// Reading coordinate notation into a ChessMove.
#include <cstdint>

#include "common/fault.hpp"
#include "common/utf8.hpp"
#include "move/chess_move.hpp"

namespace zelto {

namespace {

// The fault for a text that the usual reader refused although it has a move's length and, if
// five bytes long, a promotion letter last: its first coordinate out of range, or too few
// characters for four coordinates (each a character's distance from its base in 8-bit
// arithmetic, so that characters below the base wrap round and fail like those above it). One
// of the two always applies: had the four coordinates been single bytes, the usual reader
// would have refused one of them, and a longer character among them leaves the promotion
// letter, which is no rank, as the fourth, or too few characters.
[[noreturn]] void coordinate_fault(std::string_view text) {
    static constexpr char32_t BASES[4] = {U'a', U'1', U'a', U'1'};
    static constexpr const char* FAULTS[4] = {
        "assertion failed: from_file <= 7", "assertion failed: from_rank <= 7",
        "assertion failed: to_file <= 7", "assertion failed: to_rank <= 7"};
    std::size_t pos = 0;
    for (unsigned i = 0;; ++i) {
        if (pos >= text.size()) {
            throw ChessError::fault("Index out of range: move text has fewer than four characters");
        }
        const char32_t c = next_code_point(text, pos);
        if (i == 3 || static_cast<std::uint8_t>(c - BASES[i]) > 7) {
            throw ChessError::fault(FAULTS[i]);
        }
    }
}

}  // namespace

bool ChessMove::from_str(std::string_view text, ChessMove& move, std::string& error) {
    if (text.size() != 4 && text.size() != 5) {
        error = "Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: ";
        error += text;
        return false;
    }
    if (from_usual_str(text, move)) return true;
    // A non-ASCII last character ends in a continuation byte, which is no letter either.
    if (text.size() == 5 && promotion_code(text[4]) == SPECIAL_NONE) {
        error = "Unsupported promotion type";
        return false;
    }
    coordinate_fault(text);
}

}  // namespace zelto
