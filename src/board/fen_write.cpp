// Writing the position as four-field FEN text.
#include "board/mod.hpp"

namespace zelto {

std::size_t Board::write_fen(char* out) const {
    char* p = out;
    for (int rank = 7; rank >= 0; --rank) {
        unsigned empty = 0;
        for (unsigned file = 0; file < 8; ++file) {
            Bitboard bit = square_bit(8 * static_cast<unsigned>(rank) + file);
            unsigned piece = 0;
            while (piece < PIECE_COUNT && !(bitboards[piece] & bit)) ++piece;
            if (piece == PIECE_COUNT) {
                ++empty;
                continue;
            }
            if (empty) *p++ = static_cast<char>('0' + empty);
            empty = 0;
            *p++ = PIECE_LETTERS[piece];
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
    unsigned files = static_cast<unsigned>(flags >> shift) & 0xFF;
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
