/*
 * Builds moves from range-checked fields and writes them as coordinate text, with text() wrapping
 * write_text() around a local buffer.
 */
#include "move/chess_move.hpp"

#include "common/fault.hpp"

namespace zelto {

ChessMove ChessMove::new_move(std::uint16_t from, std::uint16_t to, std::uint16_t special) {
    if (from >= 64) throw ChessError::fault("Invalid FROM int");
    // make() does not mask its fields, so a to of 64 would spill into the special bits and read
    // back as square 0 with code 1.
    if (to >= 64) throw ChessError::fault("Invalid TO int");
    if (special >= 16) throw ChessError::fault("Invalid SPECIAL int");
    return make(from, to, special);
}

std::size_t ChessMove::write_text(char* out) const {
    static constexpr char PROMOTION_LETTERS[4] = {'n', 'b', 'r', 'q'};
    unsigned code = special();
    if (code > SPECIAL_PROMOTE_QUEEN) {
        throw ChessError::fault("Move has no text form: special code out of range");
    }
    out[0] = static_cast<char>('a' + file_of(from()));
    out[1] = static_cast<char>('1' + rank_of(from()));
    out[2] = static_cast<char>('a' + file_of(to()));
    out[3] = static_cast<char>('1' + rank_of(to()));
    if (code < SPECIAL_PROMOTE_KNIGHT) return 4;
    // The check above keeps this index within 0 to 3: code 7 gives 3, 'q'.
    out[4] = PROMOTION_LETTERS[code - SPECIAL_PROMOTE_KNIGHT];
    return 5;
}

std::string ChessMove::text() const {
    char buffer[MOVE_TEXT_MAX];
    // No terminator is written, so the string needs the returned length.
    return std::string(buffer, write_text(buffer));
}

}  // namespace zelto
