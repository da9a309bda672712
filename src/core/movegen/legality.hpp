// The two ways the blocks decide which candidates to list: every candidate, for the legality
// filter to make one by one, or only the legal moves, decided from checks and pins.
#pragma once

#include "movegen/move_generator.hpp"

namespace zelto {

// Lists every candidate; castling asks square_in_check.
class EveryCandidate {
public:
    EveryCandidate(const MoveGenerator& generator, const Board& board)
        : generator_(generator), board_(board), side_(board.white_to_move() ? 1 : 0) {}

    ZELTO_INLINE Bitboard evasions() const { return ~Bitboard{0}; }
    ZELTO_INLINE Bitboard pinned() const { return 0; }
    ZELTO_INLINE Bitboard allowed(unsigned) const { return ~Bitboard{0}; }
    ZELTO_INLINE Bitboard king_allowed(unsigned, Bitboard targets) const { return targets; }
    ZELTO_INLINE bool en_passant_allowed(ChessMove) const { return true; }
    ZELTO_INLINE bool king_square_attacked(unsigned square) const {
        return square_attacked(square);
    }
    ZELTO_INLINE bool square_attacked(unsigned square) const {
        return generator_.square_in_check(board_, square, side_);
    }

private:
    const MoveGenerator& generator_;
    const Board& board_;
    unsigned side_;
};

// Lists only legal moves, for positions where no square holds two pieces and the side to
// move has exactly one king. A king step is tested on its target with the king lifted off
// the board; castling is tested square by square; en passant, which can uncover a rank, is
// made and taken back; every other move must resolve a check (capture the checker or block
// its line) and keep to the line of its pin, if pinned. `Us` is the side to move.
template <Colour Us>
class PinPolicy {
public:
    ZELTO_INLINE PinPolicy(const MoveGenerator& generator, Board& board, Bitboard own_pieces,
                           Bitboard opponent_pieces)
        : generator_(generator), board_(board) {
        constexpr Colour us = Us;
        theirs_ = board.bitboards.data() + offset(opposite(us));
        rook_like_ = theirs_[ROOK] | theirs_[QUEEN];
        bishop_like_ = theirs_[BISHOP] | theirs_[QUEEN];
        occupancy_ = own_pieces | opponent_pieces;
        const Bitboard king_bit = board.bitboards[piece(us, KING)];
        king_ = lsb(king_bit);
        without_king_ = occupancy_ ^ king_bit;

        // A slider on a line through the king checks it when nothing stands between them, and
        // pins one of our pieces when that piece stands there alone.
        checkers_ = step_attackers(king_);
        Bitboard sliders = (ROOK_RAYS[king_] & rook_like_) | (BISHOP_RAYS[king_] & bishop_like_);
        while (sliders) {
            const unsigned s = pop_lsb(sliders);
            const Bitboard between = BETWEEN[king_][s] & occupancy_;
            if (!between) {
                checkers_ |= square_bit(s);
            } else if (!(between & (between - 1)) && (between & own_pieces)) {
                pinned_ |= between;
            }
        }
        if (checkers_) {
            evasions_ =
                (checkers_ & (checkers_ - 1)) ? 0 : checkers_ | BETWEEN[king_][lsb(checkers_)];
        }
    }

    ZELTO_INLINE Bitboard evasions() const { return evasions_; }
    ZELTO_INLINE Bitboard pinned() const { return pinned_; }
    ZELTO_INLINE Bitboard allowed(unsigned from) const {
        return (pinned_ & square_bit(from)) ? evasions_ & LINE[king_][from] : evasions_;
    }

    // The king's targets that no opposing piece attacks once the king has left its square.
    // Up to two targets are tested one by one, more against the whole attacked set at once.
    // The answers are kept for castling, which asks about squares of the same rank.
    ZELTO_INLINE Bitboard king_allowed(unsigned, Bitboard targets) const {
        const Bitboard rest = targets & (targets - 1);
        if (rest & (rest - 1)) {
            decided_ = ~Bitboard{0};
            safe_ = ~attacked_squares();
            return targets & safe_;
        }
        Bitboard safe = 0;
        for (Bitboard t = targets; t;) {
            const unsigned s = pop_lsb(t);
            if (!attacked(s, without_king_)) safe |= square_bit(s);
        }
        decided_ = targets;
        safe_ = safe;
        return safe;
    }

    ZELTO_INLINE bool en_passant_allowed(ChessMove move) const {
        return generator_.filter_by_making(board_, &move, 1) == 1;
    }

    ZELTO_INLINE bool king_square_attacked(unsigned) const { return checkers_ != 0; }
    // Asked by castling once the king is known not to be in check. Then a square is attacked
    // with the king on its square exactly when it is with the king lifted off (a line the king
    // blocked would check it), so the answers king_allowed() found are reused.
    ZELTO_INLINE bool square_attacked(unsigned square) const {
        if ((decided_ >> square) & 1) return !((safe_ >> square) & 1);
        return attacked(square, occupancy_);
    }

private:
    ZELTO_INLINE Bitboard step_attackers(unsigned square) const {
        return (KNIGHT_TARGETS[square] & theirs_[KNIGHT]) |
               (PAWN_ATTACKERS[opposite(Us)][square] & theirs_[PAWN]) |
               (KING_TARGETS[square] & theirs_[KING]);
    }

    // Every square an opposing piece attacks with our king lifted off the board.
    ZELTO_INLINE Bitboard attacked_squares() const {
        constexpr PawnRules r = PAWN_RULES[opposite(Us)];
        const Bitboard pawns = theirs_[PAWN];
        Bitboard attacked = shift_by(pawns & ~r.first_edge, r.first_capture) |
                            shift_by(pawns & ~r.second_edge, r.second_capture);
        for (Bitboard k = theirs_[KING]; k;) attacked |= KING_TARGETS[pop_lsb(k)];
        for (Bitboard k = theirs_[KNIGHT]; k;) attacked |= KNIGHT_TARGETS[pop_lsb(k)];
        for (Bitboard s = rook_like_; s;) {
            attacked |= generator_.slider_attacks(ROOK_KIND, pop_lsb(s), without_king_);
        }
        for (Bitboard s = bishop_like_; s;) {
            attacked |= generator_.slider_attacks(BISHOP_KIND, pop_lsb(s), without_king_);
        }
        return attacked;
    }

    // The same answer as the magic lookups, from the lines through the square: a slider
    // attacks it when nothing stands between them.
    ZELTO_INLINE bool attacked(unsigned square, Bitboard occupancy) const {
        if (step_attackers(square)) return true;
        Bitboard sliders = (ROOK_RAYS[square] & rook_like_) | (BISHOP_RAYS[square] & bishop_like_);
        while (sliders) {
            if (!(BETWEEN[square][pop_lsb(sliders)] & occupancy)) return true;
        }
        return false;
    }

    const MoveGenerator& generator_;
    Board& board_;
    const Bitboard* theirs_;
    Bitboard rook_like_, bishop_like_, occupancy_;
    unsigned king_;
    Bitboard without_king_;
    Bitboard checkers_ = 0;
    Bitboard evasions_ = ~Bitboard{0};
    Bitboard pinned_ = 0;
    // Squares king_allowed() has judged, and which of them are safe.
    mutable Bitboard decided_ = 0, safe_ = 0;
};

}  // namespace zelto
