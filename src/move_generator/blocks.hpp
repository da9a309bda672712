// The blocks of the move list, written once for two uses: listing every candidate, and
// listing only legal moves straight away. A policy says which targets a piece may reach;
// the order of the moves is the same in both uses.
#pragma once

#include "move_generator/mod.hpp"

namespace zelto::blocks {

// The targets of one square's steps, in the order of the offset table.
struct StepList {
    std::uint8_t count = 0;
    std::uint8_t targets[8] = {};
};
using StepLists = std::array<StepList, SQUARE_COUNT>;

template <std::size_t N>
constexpr StepLists step_lists(const std::array<std::int16_t, N>& offsets,
                               unsigned max_file_distance) {
    StepLists lists{};
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        for (std::int16_t d : offsets) {
            std::uint16_t t = step(s, d);
            if (step_ok(s, t, max_file_distance)) {
                lists[s].targets[lists[s].count++] = static_cast<std::uint8_t>(t);
            }
        }
    }
    return lists;
}

inline constexpr StepLists KING_STEPS = step_lists(KING_OFFSETS, 1);
inline constexpr StepLists KNIGHT_STEPS = step_lists(KNIGHT_OFFSETS, 2);
// Pawn captures in the order the pawn block tries them.
inline constexpr StepLists WHITE_PAWN_CAPTURES = step_lists(std::array<std::int16_t, 2>{7, 9}, 1);
inline constexpr StepLists BLACK_PAWN_CAPTURES = step_lists(std::array<std::int16_t, 2>{-7, -9}, 1);

// Keeps every candidate.
struct EveryCandidate {
    Bitboard allowed(unsigned) const { return ~Bitboard{0}; }
    Bitboard king_allowed(unsigned, Bitboard targets) const { return targets; }
    bool en_passant_allowed(ChessMove) const { return true; }
};

// Moves are written unconditionally and counted only when kept; the buffer has room for one
// more than the most candidates any position has.
template <typename Allowed>
inline std::size_t step_block(Bitboard pieces, Bitboard own_pieces, const StepLists& lists,
                              Allowed allowed, ChessMove* out) {
    std::size_t n = 0;
    while (pieces) {
        const unsigned s = pop_lsb(pieces);
        const Bitboard ok = allowed(s) & ~own_pieces;
        const StepList& list = lists[s];
        for (unsigned i = 0; i < list.count; ++i) {
            const unsigned t = list.targets[i];
            out[n] = ChessMove::make(s, t, SPECIAL_NONE);
            n += (ok >> t) & 1;
        }
    }
    return n;
}

struct PawnRules {
    std::int16_t single_step, double_step, capture_offsets[2];
    unsigned start_rank, promotion_rank, en_passant_rank, en_passant_shift;
    const StepLists& captures;  // the targets of capture_offsets, in their order
};

inline constexpr PawnRules WHITE_PAWNS = {8, 16, {7, 9},         1,
                                          6, 4,  EP_WHITE_SHIFT, WHITE_PAWN_CAPTURES};
inline constexpr PawnRules BLACK_PAWNS = {-8, -16, {-7, -9},       6,
                                          1,  3,   EP_BLACK_SHIFT, BLACK_PAWN_CAPTURES};

inline std::size_t add_promotions(unsigned from, unsigned to, ChessMove* out) {
    for (unsigned code = SPECIAL_PROMOTE_KNIGHT; code <= SPECIAL_PROMOTE_QUEEN; ++code) {
        *out++ = ChessMove::make(from, to, code);
    }
    return 4;
}

// For each pawn, lowest square first: first capture direction and its en passant, second
// capture direction and its en passant, then the step forward (promotions as four moves
// n, b, r, q) and the double step.
template <typename Policy>
inline std::size_t pawn_block(Bitboard pawns, Bitboard own_pieces, Bitboard opponent_pieces,
                              Flags flags, const Policy& policy, ChessMove* out) {
    const PawnRules& r = (flags & WHITE_TO_MOVE) ? WHITE_PAWNS : BLACK_PAWNS;
    const Bitboard all_pieces = own_pieces | opponent_pieces;
    std::size_t n = 0;
    while (pawns) {
        const unsigned s = pop_lsb(pawns);
        const Bitboard ok = policy.allowed(s);
        const bool promotes = rank_of(s) == r.promotion_rank;
        const StepList& captures = r.captures[s];
        for (unsigned i = 0; i < captures.count; ++i) {
            const unsigned t = captures.targets[i];
            if (opponent_pieces & ok & square_bit(t)) {
                if (promotes) {
                    n += add_promotions(s, t, out + n);
                } else {
                    out[n++] = ChessMove::make(s, t, SPECIAL_NONE);
                }
            }
            // The flag alone admits the capture; the target square is not examined.
            if (rank_of(s) == r.en_passant_rank &&
                (flags >> (r.en_passant_shift + file_of(t)) & 1)) {
                ChessMove move = ChessMove::make(s, t, SPECIAL_EN_PASSANT);
                if (policy.en_passant_allowed(move)) out[n++] = move;
            }
        }
        const std::uint16_t t = step(s, r.single_step);
        if (t > 63 || (all_pieces & square_bit(t))) continue;
        if (promotes) {
            if (ok & square_bit(t)) n += add_promotions(s, t, out + n);
            continue;
        }
        out[n] = ChessMove::make(s, t, SPECIAL_NONE);
        n += (ok >> t) & 1;
        if (rank_of(s) == r.start_rank) {
            const std::uint16_t t2 = step(s, r.double_step);
            if (t2 <= 63 && !(all_pieces & square_bit(t2))) {
                out[n] = ChessMove::make(s, t2, SPECIAL_DOUBLE_PUSH);
                n += (ok >> t2) & 1;
            }
        }
    }
    return n;
}

// Rook-line (kind 3) or bishop-line moves, by slider square and then target square.
template <typename Allowed>
inline std::size_t slider_block(const MoveGenerator& generator, Bitboard sliders, unsigned kind,
                                Bitboard own_pieces, Bitboard occupancy, Allowed allowed,
                                ChessMove* out) {
    std::size_t n = 0;
    while (sliders) {
        const unsigned s = pop_lsb(sliders);
        Bitboard targets = kind == ROOK_KIND ? generator.rook_attacks(s, occupancy)
                                             : generator.bishop_attacks(s, occupancy);
        targets &= ~own_pieces & allowed(s);
        while (targets) out[n++] = ChessMove::make(s, pop_lsb(targets), SPECIAL_NONE);
    }
    return n;
}

// The five blocks back to back: king steps and castling, knights, pawns, rook-line sliders,
// bishop-line sliders.
template <typename Policy>
inline std::size_t generate(const MoveGenerator& generator, const Board& board,
                            const Policy& policy, ChessMove* out) {
    const unsigned own = board.white_to_move() ? WHITE_OFFSET : BLACK_OFFSET;
    const Bitboard own_pieces = board.side_pieces(own);
    const Bitboard opponent_pieces = board.side_pieces(BLACK_OFFSET - own);
    const Bitboard occupancy = own_pieces | opponent_pieces;
    const Bitboard* b = board.bitboards.data() + own;
    auto allowed = [&](unsigned s) { return policy.allowed(s); };
    auto king_allowed = [&](unsigned s) {
        return policy.king_allowed(s, KING_TARGETS[s] & ~own_pieces);
    };

    std::size_t n = step_block(b[KING], own_pieces, KING_STEPS, king_allowed, out);
    n += generator.castle_moves(board, b[KING], occupancy, out + n);
    n += step_block(b[KNIGHT], own_pieces, KNIGHT_STEPS, allowed, out + n);
    n += pawn_block(b[PAWN], own_pieces, opponent_pieces, board.flags, policy, out + n);
    n += slider_block(generator, b[ROOK] | b[QUEEN], ROOK_KIND, own_pieces, occupancy, allowed,
                      out + n);
    n += slider_block(generator, b[BISHOP] | b[QUEEN], BISHOP_KIND, own_pieces, occupancy, allowed,
                      out + n);
    return n;
}

// How many moves generate() would list, without listing the steps and slides one by one.
template <typename Policy>
inline std::size_t count(const MoveGenerator& generator, const Board& board, const Policy& policy) {
    const unsigned own = board.white_to_move() ? WHITE_OFFSET : BLACK_OFFSET;
    const Bitboard own_pieces = board.side_pieces(own);
    const Bitboard opponent_pieces = board.side_pieces(BLACK_OFFSET - own);
    const Bitboard occupancy = own_pieces | opponent_pieces;
    const Bitboard* b = board.bitboards.data() + own;

    ChessMove scratch[MAX_CANDIDATES];
    std::size_t n = generator.castle_moves(board, b[KING], occupancy, scratch);
    n += policy.count_pawn_moves(b[PAWN], own_pieces, opponent_pieces, board.flags, scratch);
    for (Bitboard k = b[KING]; k;) {
        const unsigned s = pop_lsb(k);
        n += static_cast<std::size_t>(
            std::popcount(policy.king_allowed(s, KING_TARGETS[s] & ~own_pieces)));
    }
    for (Bitboard k = b[KNIGHT]; k;) {
        const unsigned s = pop_lsb(k);
        n += static_cast<std::size_t>(
            std::popcount(KNIGHT_TARGETS[s] & ~own_pieces & policy.allowed(s)));
    }
    for (Bitboard r = b[ROOK] | b[QUEEN]; r;) {
        const unsigned s = pop_lsb(r);
        n += static_cast<std::size_t>(
            std::popcount(generator.rook_attacks(s, occupancy) & ~own_pieces & policy.allowed(s)));
    }
    for (Bitboard r = b[BISHOP] | b[QUEEN]; r;) {
        const unsigned s = pop_lsb(r);
        n += static_cast<std::size_t>(std::popcount(generator.bishop_attacks(s, occupancy) &
                                                    ~own_pieces & policy.allowed(s)));
    }
    return n;
}

}  // namespace zelto::blocks
