// The legal move list: candidates in five blocks, then the legality filter.
#include "move_generator/blocks.hpp"

namespace zelto {

namespace {

// Decides legality while the moves are listed, for positions where no square holds two
// pieces and the side to move has exactly one king. A king step is tested on its target with
// the king lifted off the board; castling has been tested square by square already; en
// passant, which can uncover a rank, is made and taken back; every other move must resolve a
// check (capture the checker or block its line) and keep to the line of its pin, if pinned.
class PinPolicy {
public:
    PinPolicy(const MoveGenerator& generator, Board& board) : generator_(generator), board_(board) {
        const unsigned own = board.white_to_move() ? WHITE_OFFSET : BLACK_OFFSET;
        opponent_ = BLACK_OFFSET - own;
        theirs_ = board.bitboards.data() + opponent_;
        pawn_attackers_ = opponent_ == BLACK_OFFSET ? &BLACK_PAWN_ATTACKERS : &WHITE_PAWN_ATTACKERS;
        rook_like_ = theirs_[ROOK] | theirs_[QUEEN];
        bishop_like_ = theirs_[BISHOP] | theirs_[QUEEN];
        const Bitboard own_pieces = board.side_pieces(own);
        const Bitboard occupancy = own_pieces | board.side_pieces(opponent_);
        const Bitboard king_bit = board.bitboards[own + KING];
        king_ = lsb(king_bit);
        without_king_ = occupancy ^ king_bit;

        // A slider on a line through the king checks it when nothing stands between them, and
        // pins one of our pieces when that piece stands there alone.
        Bitboard checkers = step_attackers(king_);
        Bitboard sliders = (ROOK_RAYS[king_] & rook_like_) | (BISHOP_RAYS[king_] & bishop_like_);
        while (sliders) {
            const unsigned s = pop_lsb(sliders);
            const Bitboard between = BETWEEN[king_][s] & occupancy;
            if (!between) {
                checkers |= square_bit(s);
            } else if (!(between & (between - 1)) && (between & own_pieces)) {
                pinned_ |= between;
            }
        }
        if (checkers) {
            evasions_ = (checkers & (checkers - 1)) ? 0 : checkers | BETWEEN[king_][lsb(checkers)];
        }
    }

    Bitboard allowed(unsigned from) const {
        return (pinned_ & square_bit(from)) ? evasions_ & LINE[king_][from] : evasions_;
    }

    // The king's targets that no opposing piece attacks once the king has left its square.
    Bitboard king_allowed(unsigned, Bitboard targets) const {
        Bitboard safe = 0;
        for (Bitboard t = targets; t;) {
            const unsigned s = pop_lsb(t);
            if (!attacked(s)) safe |= square_bit(s);
        }
        return safe;
    }

    bool en_passant_allowed(ChessMove move) const {
        return generator_.filter_by_making(board_, &move, 1) == 1;
    }

    // The number of pawn moves the pawn block lists: pinned pawns one by one, the others all
    // at once by shifting the pawn bitboard, as the block does square by square.
    std::size_t count_pawn_moves(Bitboard pawns, Bitboard own_pieces, Bitboard opponent_pieces,
                                 Flags flags, ChessMove* scratch) const {
        std::size_t n =
            blocks::pawn_block(pawns & pinned_, own_pieces, opponent_pieces, flags, *this, scratch);
        const Bitboard free = pawns & ~pinned_;
        const Bitboard empty = ~(own_pieces | opponent_pieces);
        const bool white = flags & WHITE_TO_MOVE;
        const Bitboard promoting = free & (white ? RANK_7 : RANK_2);
        const Bitboard other = free & ~promoting;
        auto forward = [&](Bitboard p) { return white ? p << 8 : p >> 8; };
        // Captures towards the a-file and towards the h-file.
        auto left = [&](Bitboard p) { return white ? (p & ~FILE_A) << 7 : (p & ~FILE_A) >> 9; };
        auto right = [&](Bitboard p) { return white ? (p & ~FILE_H) << 9 : (p & ~FILE_H) >> 7; };
        auto moves = [&](Bitboard p) {
            const Bitboard single = forward(p) & empty;
            return std::popcount(single & evasions_) +
                   std::popcount(left(p) & opponent_pieces & evasions_) +
                   std::popcount(right(p) & opponent_pieces & evasions_);
        };
        n += static_cast<std::size_t>(moves(other) + 4 * moves(promoting));
        const Bitboard single = forward(other & (white ? RANK_2 : RANK_7)) & empty;
        n += static_cast<std::size_t>(std::popcount(forward(single) & empty & evasions_));

        const blocks::PawnRules& r = white ? blocks::WHITE_PAWNS : blocks::BLACK_PAWNS;
        const unsigned ep_files = static_cast<unsigned>(flags >> r.en_passant_shift) & 0xFF;
        if (!ep_files) return n;
        for (Bitboard p = free & (Bitboard{0xFF} << 8 * r.en_passant_rank); p;) {
            const unsigned s = pop_lsb(p);
            const blocks::StepList& captures = r.captures[s];
            for (unsigned i = 0; i < captures.count; ++i) {
                const unsigned t = captures.targets[i];
                if ((ep_files >> file_of(t) & 1) &&
                    en_passant_allowed(ChessMove::make(s, t, SPECIAL_EN_PASSANT))) {
                    ++n;
                }
            }
        }
        return n;
    }

private:
    Bitboard step_attackers(unsigned square) const {
        return (KNIGHT_TARGETS[square] & theirs_[KNIGHT]) |
               ((*pawn_attackers_)[square] & theirs_[PAWN]) |
               (KING_TARGETS[square] & theirs_[KING]);
    }

    // The same answer as the magic lookups, from the lines through the square: a slider
    // attacks it when nothing stands between them.
    bool attacked(unsigned square) const {
        if (step_attackers(square)) return true;
        Bitboard sliders = (ROOK_RAYS[square] & rook_like_) | (BISHOP_RAYS[square] & bishop_like_);
        while (sliders) {
            if (!(BETWEEN[square][pop_lsb(sliders)] & without_king_)) return true;
        }
        return false;
    }

    const MoveGenerator& generator_;
    Board& board_;
    unsigned opponent_;
    const Bitboard* theirs_;
    const SquareTable* pawn_attackers_;
    Bitboard rook_like_, bishop_like_;
    unsigned king_;
    Bitboard without_king_;
    Bitboard evasions_ = ~Bitboard{0};
    Bitboard pinned_ = 0;
};

}  // namespace

std::size_t MoveGenerator::candidate_moves(const Board& board, ChessMove* out) const {
    return blocks::generate(*this, board, blocks::EveryCandidate{}, out);
}

std::size_t MoveGenerator::filter_by_making(Board& board, ChessMove* moves,
                                            std::size_t count) const {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ChessMove move = moves[i];
        board.push_move(move);
        const bool white_moved = !board.white_to_move();
        const Bitboard king = board.bitboards[white_moved ? WHITE_KING : BLACK_KING];
        bool attacked;
        try {
            attacked = square_in_check(board, king ? lsb(king) : NO_SQUARE, white_moved ? 1 : 0);
        } catch (...) {
            board.pop_move();
            throw;
        }
        board.pop_move();
        if (!attacked) moves[kept++] = move;
    }
    return kept;
}

ZELTO_POPCOUNT_CLONES std::size_t MoveGenerator::count_legal_moves(Board& board) const {
    if (well_formed(board)) return blocks::count(*this, board, PinPolicy(*this, board));
    ChessMove moves[MAX_CANDIDATES];
    return legal_moves(board, moves);
}

std::size_t MoveGenerator::legal_moves(Board& board, ChessMove* out) const {
    if (well_formed(board)) return blocks::generate(*this, board, PinPolicy(*this, board), out);
    return filter_by_making(board, out, candidate_moves(board, out));
}

}  // namespace zelto
