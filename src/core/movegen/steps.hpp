// King and knight steps, and castling.
#pragma once

#include <bit>

#include "movegen/isa.hpp"
#include "movegen/move_generator.hpp"

#if ZELTO_X86_KERNELS
#include <immintrin.h>
#endif

namespace zelto {

#if ZELTO_X86_KERNELS
// The moves of the piece on `square` onto the squares of `ok`, in offset order, written as
// one 16-byte block (the buffer has room) and counted: a multiply numbers the set of targets,
// a byte shuffle picks their moves.
ZELTO_TARGET_V3 inline std::size_t compact_steps(const StepTable& steps, unsigned square,
                                                 Bitboard ok, ChessMove* out) {
    const Bitboard present =
        std::rotr(ok & steps.targets[square], static_cast<int>((square - steps.span) & 63));
    const __m128i moves = _mm_load_si128(reinterpret_cast<const __m128i*>(steps.ascending[square]));
    const __m128i order =
        _mm_load_si128(reinterpret_cast<const __m128i*>(steps.shuffle[steps.index(present)]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(moves, order));
    return static_cast<std::size_t>(std::popcount(present));
}
#endif

// Step moves of every piece in `pieces`, lowest square first, each piece's in the order of
// its offset table, onto the squares `allowed(from)` admits and never onto an own piece.
// Each move is copied from the table before the test that keeps it: the buffer has room.
template <Isa I = Isa::portable, typename Allowed>
ZELTO_INLINE std::size_t get_k_moves(Bitboard pieces, Bitboard own_pieces, const StepTable& steps,
                                     Allowed allowed, ChessMove* out) {
    std::size_t n = 0;
    while (pieces) {
        const unsigned s = pop_lsb(pieces);
        const Bitboard ok = allowed(s) & ~own_pieces;
        if (!ok) continue;
#if ZELTO_X86_KERNELS
        if constexpr (I == Isa::v3 || I == Isa::v3_gather) {
            n += compact_steps(steps, s, ok, out + n);
            continue;
        }
#endif
        const StepMoves& list = steps[s];
        for (unsigned i = 0; i < list.count; ++i) {
            const ChessMove move = list.moves[i];
            out[n] = move;
            n += (ok >> move.to()) & 1;
        }
    }
    return n;
}

template <Colour Us, typename Policy>
ZELTO_INLINE std::size_t MoveGenerator::castle_moves(const Board& board, Bitboard king,
                                                     Bitboard all_pieces, const Policy& policy,
                                                     ChessMove* out) const {
    constexpr CastlingSide c = CASTLING[Us];
    if (!(king & square_bit(c.king_square))) return 0;

    // A wing is open when its right is set and its squares are empty; the attack tests, which
    // change nothing, are made only when some wing is open.
    auto open = [&](const CastlingWing& wing) {
        return (board.flags & wing.right) &&
               !(all_pieces &
                 (square_bit(wing.checked[0]) | square_bit(wing.checked[1]) | wing.empty_only));
    };
    const bool king_side = open(c.king_side), queen_side = open(c.queen_side);
    if (!king_side && !queen_side) return 0;
    if (policy.king_square_attacked(c.king_square)) return 0;
    std::size_t n = 0;
    auto add = [&](const CastlingWing& wing) {
        if (!policy.square_attacked(wing.checked[0]) && !policy.square_attacked(wing.checked[1])) {
            out[n++] = wing.move;
        }
    };
    if (king_side) add(c.king_side);
    if (queen_side) add(c.queen_side);
    return n;
}

}  // namespace zelto
