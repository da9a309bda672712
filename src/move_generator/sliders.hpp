// Rook-line and bishop-line moves from the magic attack tables.
#pragma once

#include "move_generator/mod.hpp"

namespace zelto {

template <typename Allowed>
ZELTO_INLINE std::size_t MoveGenerator::magic_moves(const Board& board, unsigned own_offset,
                                                    Bitboard own_pieces, Bitboard opponent_pieces,
                                                    unsigned kind, Allowed allowed,
                                                    ChessMove* out) const {
    const Bitboard* b = board.bitboards.data() + own_offset;
    // A queen slides along both kinds of line, so its full move list takes one call for each kind.
    Bitboard sliders = b[kind == ROOK_KIND ? ROOK : BISHOP] | b[QUEEN];
    const Bitboard occupancy = own_pieces | opponent_pieces;
    const SquareTable& near = SLIDER_NEIGHBOURS[kind == ROOK_KIND ? 0 : 1];
    std::size_t n = 0;
    while (sliders) {
        const unsigned s = pop_lsb(sliders);
        // Hemmed in by its own pieces: no lookup needed.
        if (!(near[s] & ~own_pieces)) continue;
        // The attack set runs up to and including the first piece met on each ray, whichever side
        // owns it; masking out own pieces leaves the empty squares and the captures.
        Bitboard targets = slider_attacks(kind, s, occupancy) & ~own_pieces & allowed(s);
        while (targets) out[n++] = ChessMove::make(s, pop_lsb(targets), SPECIAL_NONE);
    }
    return n;
}

}  // namespace zelto
