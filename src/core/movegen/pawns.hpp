// Pawn candidates: captures, en passant, single and double steps, promotions.
#pragma once

#include <bit>
#include <cstring>

#include "movegen/isa.hpp"
#include "movegen/move_generator.hpp"

#if ZELTO_X86_KERNELS
#include <immintrin.h>
#endif

namespace zelto {

// For each kind of pawn move, the squares of the pawns that have it: worked out for all
// pawns at once by shifting bitboards, then walked pawn by pawn in the fixed order.
struct PawnTargets {
    Bitboard first, en_passant_first, second, en_passant_second, single, twice;

    ZELTO_INLINE PawnTargets& operator|=(const PawnTargets& o) {
        first |= o.first;
        en_passant_first |= o.en_passant_first;
        second |= o.second;
        en_passant_second |= o.en_passant_second;
        single |= o.single;
        twice |= o.twice;
        return *this;
    }
};

// The moves of `pawns` onto squares in `ok` (en passant, which the flag alone admits,
// ignores `ok`). `ep_targets` holds the target squares the flags name.
template <Colour Us>
ZELTO_INLINE PawnTargets pawn_targets(Bitboard pawns, Bitboard opponent_pieces, Bitboard empty,
                                      Bitboard ok, Bitboard ep_targets) {
    constexpr PawnRules r = PAWN_RULES[Us];
    const Bitboard takes = opponent_pieces & ok;
    const Bitboard first = pawns & ~r.first_edge, second = pawns & ~r.second_edge;
    const Bitboard step_free = pawns & shift_by(empty, -r.single_step);
    const Bitboard on_ep_rank = rank_bits(r.en_passant_rank);
    return {
        first & shift_by(takes, -r.first_capture),
        first & on_ep_rank & shift_by(ep_targets, -r.first_capture),
        second & shift_by(takes, -r.second_capture),
        second & on_ep_rank & shift_by(ep_targets, -r.second_capture),
        step_free & shift_by(ok, -r.single_step),
        step_free & rank_bits(r.start_rank) & shift_by(empty & ok, -r.double_step),
    };
}

// The target squares of en passant named by `flags` for the side to move.
template <Colour Us>
ZELTO_INLINE Bitboard en_passant_targets(Flags flags) {
    constexpr PawnRules r = PAWN_RULES[Us];
    constexpr unsigned target_rank =
        static_cast<unsigned>(static_cast<int>(r.en_passant_rank) + r.single_step / 8);
    return Bitboard{ep_files(flags, Us)} << (8 * target_rank);
}

ZELTO_INLINE std::size_t add_promotions(unsigned from, unsigned to, ChessMove* out) {
    for (unsigned code = SPECIAL_PROMOTE_KNIGHT; code <= SPECIAL_PROMOTE_QUEEN; ++code) {
        *out++ = ChessMove::make(from, to, code);
    }
    return 4;
}

// The targets of every pawn the policy admits: the unpinned pawns together, each pinned one
// along its own line.
template <Colour Us, typename Policy>
ZELTO_INLINE PawnTargets admitted_pawn_targets(Bitboard pawns, Bitboard opponent_pieces,
                                               Bitboard empty, Bitboard en_passant,
                                               const Policy& policy) {
    PawnTargets t = pawn_targets<Us>(pawns & ~policy.pinned(), opponent_pieces, empty,
                                     policy.evasions(), en_passant);
    for (Bitboard pinned = pawns & policy.pinned(); pinned;) {
        const unsigned s = pop_lsb(pinned);
        t |= pawn_targets<Us>(square_bit(s), opponent_pieces, empty, policy.allowed(s), en_passant);
    }
    return t;
}

// The move kinds open to the pawn on `s`, one bit each: first capture, second capture, single
// step, double step.
ZELTO_INLINE unsigned pawn_kinds(const PawnTargets& t, unsigned s) {
    return static_cast<unsigned>(((t.first >> s) & 1) | ((t.second >> s) & 1) << 1 |
                                 ((t.single >> s) & 1) << 2 | ((t.twice >> s) & 1) << 3);
}

// Writes the moves of kinds `code` of a pawn on `s` that neither promotes nor takes en passant,
// in the block's order, and returns how many. Little-endian machines store all four slots at
// once (the buffer has room).
template <Colour Us>
ZELTO_INLINE std::size_t write_pawn_kinds(unsigned s, unsigned code, ChessMove* out) {
    const std::uint64_t pack = PAWN_PACKS[Us][code] + PAWN_FROM_LANES[s];
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &pack, sizeof pack);
    } else {
        for (unsigned i = 0; i < 4; ++i) {
            out[i] = ChessMove(static_cast<std::uint16_t>(pack >> (16 * i)));
        }
    }
    return static_cast<std::size_t>(std::popcount(code));
}

#if ZELTO_X86_KERNELS
// The moves of `moving`, pawns none of which promotes or takes en passant (at most 16), from
// `t`: the four move-kind bits of every pawn gathered and spread into one nibble per pawn,
// then per pawn two table loads, an add and one 8-byte store (the buffer has room).
template <Colour Us>
ZELTO_TARGET_V3 inline std::size_t compact_pawn_moves(Bitboard moving, const PawnTargets& t,
                                                      ChessMove* out) {
    constexpr std::uint64_t NIBBLES = 0x1111111111111111;
    std::uint64_t codes = _pdep_u64(_pext_u64(t.first, moving), NIBBLES) |
                          _pdep_u64(_pext_u64(t.second, moving), NIBBLES << 1) |
                          _pdep_u64(_pext_u64(t.single, moving), NIBBLES << 2) |
                          _pdep_u64(_pext_u64(t.twice, moving), NIBBLES << 3);
    std::size_t n = 0;
    while (moving) {
        const unsigned s = pop_lsb(moving);
        n += write_pawn_kinds<Us>(s, static_cast<unsigned>(codes & 15), out + n);
        codes >>= 4;
    }
    return n;
}
// The same moves as compact_pawn_moves(), for any number of pawns, each pawn's move-kind
// bits read one by one: no branch but the loop's, and no bit gather.
template <Colour Us>
ZELTO_TARGET_V3 inline std::size_t packed_pawn_moves(Bitboard moving, const PawnTargets& t,
                                                     ChessMove* out) {
    std::size_t n = 0;
    while (moving) {
        const unsigned s = pop_lsb(moving);
        n += write_pawn_kinds<Us>(s, pawn_kinds(t, s), out + n);
    }
    return n;
}
#endif

// The pawn block of `Us`, the side to move. For each pawn, lowest square first: first capture
// direction and its en passant, second capture direction and its en passant, then the step forward
// (promotions as four moves n, b, r, q) and the double step.
template <Colour Us, Isa I = Isa::portable, typename Policy>
ZELTO_INLINE std::size_t pawn_moves(Bitboard pawns, Bitboard own_pieces, Bitboard opponent_pieces,
                                    Flags flags, const Policy& policy, ChessMove* out) {
    constexpr PawnRules r = PAWN_RULES[Us];
    const Bitboard empty = ~(own_pieces | opponent_pieces);
    const PawnTargets t = admitted_pawn_targets<Us>(pawns, opponent_pieces, empty,
                                                    en_passant_targets<Us>(flags), policy);
    // Pawns about to promote or able to take en passant take the long way.
    const Bitboard special =
        t.en_passant_first | t.en_passant_second | (pawns & rank_bits(r.promotion_rank));
    Bitboard moving =
        t.first | t.en_passant_first | t.second | t.en_passant_second | t.single | t.twice;
    const Bitboard capturing = t.first | t.second;
#if ZELTO_X86_KERNELS
    if constexpr (I == Isa::v3_gather && std::endian::native == std::endian::little) {
        if (!special && std::popcount(moving) <= 16) return compact_pawn_moves<Us>(moving, t, out);
    }
    if constexpr (I == Isa::v3 && std::endian::native == std::endian::little) {
        if (!special) return packed_pawn_moves<Us>(moving, t, out);
    }
#endif
    std::size_t n = 0;
    while (moving) {
        const unsigned s = pop_lsb(moving);
        if (!((special | capturing) & square_bit(s))) {
            // Steps only, the most common case: the single step, then the double step.
            const auto single = static_cast<std::uint16_t>(s * 65 + r.single_step * 64);
            out[n] = ChessMove(single);
            n += (t.single >> s) & 1;
            out[n] = ChessMove(static_cast<std::uint16_t>(single + r.single_step * 64 +
                                                          (SPECIAL_DOUBLE_PUSH << 12)));
            n += (t.twice >> s) & 1;
            continue;
        }
        const unsigned t1 = s + static_cast<unsigned>(r.first_capture);
        const unsigned t2 = s + static_cast<unsigned>(r.second_capture);
        const unsigned ahead = s + static_cast<unsigned>(r.single_step);
        if (!(special & square_bit(s))) {
            n += write_pawn_kinds<Us>(s, pawn_kinds(t, s), out + n);
            continue;
        }
        const bool promotes = rank_of(s) == r.promotion_rank;
        const Bitboard bit = square_bit(s);
        auto take = [&](Bitboard has, unsigned to) {
            if (!(has & bit)) return;
            if (promotes) {
                n += add_promotions(s, to, out + n);
            } else {
                out[n++] = ChessMove::make(s, to, SPECIAL_NONE);
            }
        };
        // The flag alone admits the capture; the target square is not examined.
        auto en_passant = [&](Bitboard has, unsigned to) {
            if (!(has & bit)) return;
            const ChessMove move = ChessMove::make(s, to, SPECIAL_EN_PASSANT);
            if (policy.en_passant_allowed(move)) out[n++] = move;
        };
        take(t.first, t1 & 63);
        en_passant(t.en_passant_first, t1 & 63);
        take(t.second, t2 & 63);
        en_passant(t.en_passant_second, t2 & 63);
        // No double step: a pawn that promotes or takes en passant is past its start rank.
        take(t.single, ahead & 63);
    }
    return n;
}

// How many moves pawn_moves() would list.
template <Colour Us, typename Policy>
ZELTO_INLINE std::size_t count_pawn_moves(Bitboard pawns, Bitboard own_pieces,
                                          Bitboard opponent_pieces, Flags flags,
                                          const Policy& policy) {
    constexpr PawnRules r = PAWN_RULES[Us];
    const Bitboard empty = ~(own_pieces | opponent_pieces);
    const PawnTargets t = admitted_pawn_targets<Us>(pawns, opponent_pieces, empty,
                                                    en_passant_targets<Us>(flags), policy);
    const Bitboard promoting = rank_bits(r.promotion_rank);
    auto count = [](Bitboard b) { return static_cast<std::size_t>(std::popcount(b)); };
    std::size_t n = count(t.first) + count(t.second) + count(t.single) + count(t.twice) +
                    3 * (count(t.first & promoting) + count(t.second & promoting) +
                         count(t.single & promoting));
    auto en_passant = [&](Bitboard from, std::int16_t offset) {
        while (from) {
            const unsigned s = pop_lsb(from);
            const unsigned to = (s + static_cast<unsigned>(offset)) & 63;
            n += policy.en_passant_allowed(ChessMove::make(s, to, SPECIAL_EN_PASSANT));
        }
    };
    en_passant(t.en_passant_first, r.first_capture);
    en_passant(t.en_passant_second, r.second_capture);
    return n;
}

}  // namespace zelto
