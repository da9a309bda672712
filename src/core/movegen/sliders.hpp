// Rook-line and bishop-line moves from the magic attack tables.
#pragma once

#include <bit>

#include "movegen/isa.hpp"
#include "movegen/move_generator.hpp"

#if ZELTO_X86_KERNELS
#include <immintrin.h>
#endif

namespace zelto {

// The squares next to which, along a rook's lines (`kind` 3) or a bishop's (any other kind),
// some square on the board holds no piece of `own_pieces`: a slider anywhere else is hemmed
// in by its own side.
ZELTO_INLINE Bitboard unhemmed(unsigned kind, Bitboard own_pieces) {
    const Bitboard open = ~own_pieces, not_a = open & ~FILE_A, not_h = open & ~FILE_H;
    if (kind == ROOK_KIND) return (open >> 8) | (open << 8) | (not_a >> 1) | (not_h << 1);
    return (not_a >> 9) | (not_h >> 7) | (not_a << 7) | (not_h << 9);
}

#if ZELTO_X86_KERNELS
// The moves from `square` onto `targets` (squares of its lines), in increasing target order,
// written as two 16-byte blocks (the buffer has room) and counted.
ZELTO_TARGET_V3 inline std::size_t compact_slides(const std::uint16_t* moves, Bitboard lines,
                                                  Bitboard targets, ChessMove* out) {
    const auto mask = static_cast<unsigned>(_pext_u64(targets, lines));
    const auto* block = reinterpret_cast<const __m128i*>(moves);
    auto order = [](unsigned m) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(COMPACTION.shuffle[m]));
    };
    const unsigned low = mask & 0xFF, high = mask >> 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm_load_si128(block), order(low)));
    const auto n = static_cast<std::size_t>(std::popcount(low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n),
                     _mm_shuffle_epi8(_mm_load_si128(block + 1), order(high)));
    return n + static_cast<std::size_t>(std::popcount(high));
}
// The moves of a rook-line slider on `square` onto `targets`, in increasing target order,
// copied as runs of its ray lists (the buffer has room past them) and counted. Exact only
// when the targets along each ray are its first squares, as the attacks are, less an own
// piece at the end and cut to a line through the square.
ZELTO_TARGET_V3 inline std::size_t ray_rook_moves(unsigned square, Bitboard targets,
                                                  ChessMove* out) {
    auto copy8 = [](ChessMove* to, const std::uint16_t* from) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    };
    auto count = [](Bitboard b) { return static_cast<unsigned>(std::popcount(b)); };
    const Bitboard below = square_bit(square) - 1;
    const Bitboard file = targets & (FILE_A << (square & 7)), rank = targets & ~file;
    const unsigned south = count(file & below), west = count(rank & below);
    const std::uint16_t* m = RAY_MOVES.rook[square];
    copy8(out, m + 8 - south);
    std::size_t n = south;
    copy8(out + n, m + 16 - west);
    n += west;
    copy8(out + n, m + 16);
    n += count(rank) - west;
    copy8(out + n, m + 24);
    return n + count(file) - south;
}
#endif

template <Isa I, typename Allowed>
ZELTO_INLINE std::size_t MoveGenerator::magic_moves(const Board& board, unsigned own_offset,
                                                    Bitboard own_pieces, Bitboard opponent_pieces,
                                                    unsigned kind, Allowed allowed, bool whole_rays,
                                                    ChessMove* out) const {
    const Bitboard* b = board.bitboards.data() + own_offset;
    Bitboard sliders = b[kind == ROOK_KIND ? ROOK : BISHOP] | b[QUEEN];
    if (!sliders) return 0;
    // Sliders hemmed in by their own pieces have no move and need no lookup.
    sliders &= unhemmed(kind, own_pieces);
    const Bitboard occupancy = own_pieces | opponent_pieces;
    std::size_t n = 0;
    while (sliders) {
        const unsigned s = pop_lsb(sliders);
        Bitboard targets = slider_attacks(kind, s, occupancy) & ~own_pieces & allowed(s);
#if ZELTO_X86_KERNELS
        if constexpr (I == Isa::v3) {
            if (kind == ROOK_KIND && whole_rays) {
                n += ray_rook_moves(s, targets, out + n);
                continue;
            }
        }
        if constexpr (I == Isa::v3_gather) {
            const unsigned lines = kind == ROOK_KIND ? 0 : 1;
            n += compact_slides(SLIDE_MOVES[lines].ascending[s],
                                lines == 0 ? ROOK_RAYS[s] : BISHOP_RAYS[s], targets, out + n);
            continue;
        }
#endif
        while (targets) out[n++] = ChessMove::make(s, pop_lsb(targets), SPECIAL_NONE);
    }
    return n;
}

}  // namespace zelto
