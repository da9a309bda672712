// Writing the position as four-field FEN text.
#include "board/mod.hpp"

namespace zelto {

std::size_t Board::write_fen(char* out) const {
    // Each square's occupant is the piece with the lowest index that has the square: fill a
    // mailbox from the highest index down, so lower indexes overwrite.
    char mailbox[SQUARE_COUNT] = {};
    for (unsigned piece = PIECE_COUNT; piece-- > 0;) {
        for (Bitboard b = bitboards[piece]; b;) mailbox[pop_lsb(b)] = PIECE_LETTERS[piece];
    }
    char* p = out;
    for (unsigned rank = 8; rank-- > 0;) {
        unsigned empty = 0;
        for (unsigned file = 0; file < 8; ++file) {
            const char letter = mailbox[8 * rank + file];
            if (!letter) {
                ++empty;
                continue;
            }
            if (empty) *p++ = static_cast<char>('0' + empty);
            empty = 0;
            *p++ = letter;
        }
        if (empty) *p++ = static_cast<char>('0' + empty);
        if (rank) *p++ = '/';
    }
    *p++ = ' ';
    *p++ = white_to_move() ? 'w' : 'b';
    *p++ = ' ';
    if (!(flags & CASTLE_MASK)) *p++ = '-';
    if (flags & CASTLE_WK) *p++ = 'K';
    if (flags & CASTLE_WQ) *p++ = 'Q';
    if (flags & CASTLE_BK) *p++ = 'k';
    if (flags & CASTLE_BQ) *p++ = 'q';
    *p++ = ' ';
    unsigned shift = white_to_move() ? EP_WHITE_SHIFT : EP_BLACK_SHIFT;
    unsigned files = static_cast<unsigned>((flags >> shift) & EP_FILES);
    if (files) {
        *p++ = static_cast<char>('a' + std::countr_zero(files));
        *p++ = white_to_move() ? '6' : '3';
    } else {
        *p++ = '-';
    }
    return static_cast<std::size_t>(p - out);
}

std::string Board::fen() const {
    char buffer[FEN_TEXT_MAX];
    return std::string(buffer, write_fen(buffer));
}

}  // namespace zelto
