// Applying a move and taking it back. Defined in a header so the move generator's
// make-test-unmake loop can inline both.
#pragma once

#include <bit>

#include "board/board.hpp"

namespace zelto {

namespace detail {

inline constexpr unsigned NO_PIECE = PIECE_COUNT;
// Most bitboards one move saves: mover, captured piece, castling rook, promoted piece.
inline constexpr std::size_t MAX_SAVED = 4;

// Castling rights a move gives up, by the side to move (0 black, 1 white), the mover and its
// from square: the king of the side to move gives up both of its rights, its rook the right
// of the corner it leaves. A piece of the side not to move gives up nothing.
struct RightsLostByMoving {
    std::uint8_t lost[2][PIECE_COUNT][SQUARE_COUNT];
};
constexpr RightsLostByMoving rights_lost_by_moving() {
    RightsLostByMoving t{};
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        t.lost[1][WHITE_KING][s] = CASTLE_WK | CASTLE_WQ;
        t.lost[0][BLACK_KING][s] = CASTLE_BK | CASTLE_BQ;
    }
    t.lost[1][WHITE_ROOK][7] = CASTLE_WK;
    t.lost[1][WHITE_ROOK][0] = CASTLE_WQ;
    t.lost[0][BLACK_ROOK][63] = CASTLE_BK;
    t.lost[0][BLACK_ROOK][56] = CASTLE_BQ;
    return t;
}
inline constexpr RightsLostByMoving RIGHTS_LOST_BY_MOVING = rights_lost_by_moving();

// Castling rights a capture takes away, by the captured piece (NO_PIECE for none) and the
// square: a rook taken on its home corner, whoever is to move.
struct RightsLostByCapture {
    std::uint8_t lost[PIECE_COUNT + 1][SQUARE_COUNT];
};
constexpr RightsLostByCapture rights_lost_by_capture() {
    RightsLostByCapture t{};
    t.lost[WHITE_ROOK][0] = CASTLE_WQ;
    t.lost[WHITE_ROOK][7] = CASTLE_WK;
    t.lost[BLACK_ROOK][56] = CASTLE_BQ;
    t.lost[BLACK_ROOK][63] = CASTLE_BK;
    return t;
}
inline constexpr RightsLostByCapture RIGHTS_LOST_BY_CAPTURE = rights_lost_by_capture();

// Rank 1 or rank 8, in one comparison (squares 0-7 wrap round to the top).
constexpr bool reaches_last_rank(unsigned square) { return square - 8 >= 48; }
constexpr bool is_promotion_code(unsigned code) {
    return code >= SPECIAL_PROMOTE_KNIGHT && code <= SPECIAL_PROMOTE_QUEEN;
}
// A king of the side whose pieces start at `own` moving from the e-file to the c- or g-file
// castles (the rank is not looked at).
constexpr bool castles(unsigned mover, unsigned own, unsigned from, unsigned to) {
    return (mover == own + KING) & (file_of(from) == 4) & ((to & 3) == 2);
}

}  // namespace detail

inline unsigned Board::piece_on(unsigned square) const {
    const Bitboard bit = square_bit(square);
    // With black to move the piece is most often black: its bitboards are looked at first,
    // and a find there stands once no white bitboard holds the square.
    if (!white_to_move() && !(side_pieces(WHITE_OFFSET) & bit)) {
        for (unsigned i = BLACK_OFFSET; i < PIECE_COUNT; ++i) {
            if (bitboards[i] & bit) return i;
        }
        return detail::NO_PIECE;
    }
    for (unsigned i = 0; i < PIECE_COUNT; ++i) {
        if (bitboards[i] & bit) return i;
    }
    return detail::NO_PIECE;
}

inline void Board::push_move(ChessMove move) {
    const unsigned mover = piece_on(move.from());
    if (mover == detail::NO_PIECE) throw ChessError::absent();
    apply_move(move, mover);
}

inline Flags Board::flags_after(Flags old_flags, unsigned mover, unsigned from, unsigned to,
                                unsigned captured) {
    // A pawn's advance by two ranks opens en passant on its file to the other side.
    Flags next = old_flags & ~EP_MASK;
    const bool white_double = (mover == WHITE_PAWN) & (rank_of(to) == rank_of(from) + 2);
    const bool black_double = (mover == BLACK_PAWN) & (rank_of(from) == rank_of(to) + 2);
    next |= Flags{white_double} << (EP_BLACK_SHIFT + file_of(to));
    next |= Flags{black_double} << (EP_WHITE_SHIFT + file_of(to));
    if (old_flags & CASTLE_MASK) {
        next &= ~Flags{detail::RIGHTS_LOST_BY_MOVING.lost[old_flags & WHITE_TO_MOVE][mover][from]};
        next &= ~Flags{detail::RIGHTS_LOST_BY_CAPTURE.lost[captured][to]};
    }
    return next ^ WHITE_TO_MOVE;
}

inline void Board::apply_move(ChessMove move, unsigned mover) {
    using detail::NO_PIECE;
    const unsigned from = move.from(), to = move.to();
    const Colour side = colour_of(mover);
    const unsigned own = offset(side), opponent = offset(opposite(side));
    const Bitboard to_bit = square_bit(to);

    // The first of the opponent's bitboards holding `to`; the mover itself when there is
    // none. (Most moves take nothing: one test of the opposing side's union settles those.)
    unsigned captured = mover;
    if (side_pieces(opponent) & to_bit) {
        captured = opponent;
        while (!(bitboards[captured] & to_bit)) ++captured;
    }
    const bool takes = captured != mover;
    // En passant (a pawn moving diagonally onto a square no opposing piece holds), a pawn
    // reaching the last rank and a king move that castles take the full path; every other
    // move changes the mover's bitboard and the captured piece's, if any.
    const bool pawn = mover == own + PAWN;
    const bool pawn_special =
        pawn & (detail::reaches_last_rank(to) | (!takes & (file_of(to) != file_of(from))));
    const unsigned taken = takes ? captured : NO_PIECE;
    if (pawn_special | detail::castles(mover, own, from, to)) [[unlikely]] {
        apply_special_move(move, mover, taken);
        return;
    }

    const Flags old_flags = flags;
    reserve_history_entry();
    // Saved in index order; without a capture both values are the mover's, and only the
    // first is kept. (The higher index is the other one, by exclusive or, not a second
    // comparison.)
    const unsigned low = captured < mover ? captured : mover, high = low ^ mover ^ captured;
    bitboard_history.push_two_in_room(bitboards[low], bitboards[high], 1 + takes);
    move_history.push_in_room(
        UndoEntry{old_flags, static_cast<std::uint16_t>((1u << mover) | (1u << captured)),
                  static_cast<std::uint8_t>(1 + takes)});
    bitboards[mover] = (bitboards[mover] & ~square_bit(from)) | to_bit;
    if (takes) bitboards[captured] &= ~to_bit;
    flags = flags_after(old_flags, mover, from, to, taken);
}

inline void Board::apply_special_move(ChessMove move, unsigned mover, unsigned captured) {
    using detail::NO_PIECE;
    const unsigned from = move.from(), to = move.to();
    const Bitboard from_bit = square_bit(from), to_bit = square_bit(to);
    const Flags old_flags = flags;

    const Colour side = colour_of(mover);
    const unsigned own = offset(side), opponent = offset(opposite(side));
    const bool pawn = mover == own + PAWN;

    // A pawn moving diagonally onto a square with no opposing piece takes en passant. (The
    // tests here and below are combined with & so that they make one branch, not several.)
    bool en_passant = false;
    if ((captured == NO_PIECE) & pawn & (file_of(to) != file_of(from))) {
        en_passant = true;
        captured = opponent + PAWN;
    }

    // A pawn move to the last rank without a promotion code (only the move of another piece
    // sharing the pawn's square, on a malformed board) leaves the pawn a pawn.
    unsigned promoted = NO_PIECE;
    if (pawn & detail::reaches_last_rank(to) & detail::is_promotion_code(move.special())) {
        promoted = move.special() + mover - 3;
    }

    unsigned castling_rook = NO_PIECE;
    if (detail::castles(mover, own, from, to)) castling_rook = own + ROOK;

    // Save what the move changes: make room first, the only step that can fail (out of
    // memory), so that a failed push leaves the board as it was.
    reserve_history_entry();
    unsigned mask = 1u << mover;
    if (captured != NO_PIECE) mask |= 1u << captured;
    if (castling_rook != NO_PIECE) mask |= 1u << castling_rook;
    if (promoted != NO_PIECE) mask |= 1u << promoted;
    std::uint8_t saved = 0;
    for (Bitboard m = mask; m; ++saved) bitboard_history.push_in_room(bitboards[pop_lsb(m)]);
    move_history.push_in_room(UndoEntry{old_flags, static_cast<std::uint16_t>(mask), saved});

    bitboards[mover] = (bitboards[mover] & ~from_bit) | to_bit;
    if (captured != NO_PIECE) bitboards[captured] &= ~to_bit;
    if (en_passant) {
        // The side to move, not the mover's colour, decides which pawn goes.
        if (old_flags & WHITE_TO_MOVE) {
            bitboards[BLACK_PAWN] &= ~square_bit(to - 8);
        } else {
            bitboards[WHITE_PAWN] &= ~square_bit(to + 8);
        }
    }
    if (castling_rook != NO_PIECE) {
        unsigned home = (old_flags & WHITE_TO_MOVE) ? 0 : 56;
        bool king_side = file_of(to) == 6;
        Bitboard rook_from = square_bit(home + (king_side ? 7 : 0));
        Bitboard rook_to = square_bit(home + (king_side ? 5 : 3));
        if (bitboards[castling_rook] & rook_from) {
            bitboards[castling_rook] = (bitboards[castling_rook] & ~rook_from) | rook_to;
        }
    }
    if (promoted != NO_PIECE) {
        bitboards[mover] &= ~to_bit;
        bitboards[promoted] |= to_bit;
    }
    flags = flags_after(old_flags, mover, from, to, captured);
}

inline void Board::push_text(std::string_view text) {
    ChessMove move;
    if (!ChessMove::from_usual_str(text, move)) reject_unusual_text(text);
    const unsigned mover = piece_on(move.from());
    if (mover == detail::NO_PIECE) throw ChessError::absent();
    if ((mover == WHITE_PAWN || mover == BLACK_PAWN) && detail::reaches_last_rank(move.to()) &&
        !detail::is_promotion_code(move.special())) {
        throw ChessError(ChessError::Kind::invalid_move, "Missing promotion piece");
    }
    apply_move(move, mover);
}

inline void Board::reserve_history_entry() {
    if (bitboard_history.room() < detail::MAX_SAVED || move_history.room() == 0) {
        grow_history();
    }
}

inline void Board::pop_move() {
    if (move_history.empty()) throw ChessError::absent();
    // The entry's fields are read one by one, each with a load no wider than the store that
    // wrote it: a wider load of the whole entry, just after push_move wrote it, would wait for
    // those stores to leave the store buffer.
    const UndoEntry& entry = move_history.back();
    // The bitboard stack holds what the entries count: every push writes both stacks and
    // every pop takes from both.
    const std::size_t saved = entry.saved_count;
    const unsigned mask = entry.changed_mask;
    flags = entry.prev_flags;
    move_history.drop(1);
    // The lowest and the highest changed bitboard are saved first and last (one and the same
    // when the move changed one); those between, only when it changed three or more, follow
    // in index order.
    const Bitboard* from = bitboard_history.end() - saved;
    const unsigned low = lsb(mask);
    const unsigned high = static_cast<unsigned>(std::bit_width(mask)) - 1;
    bitboards[high] = from[saved - 1];
    bitboards[low] = from[0];
    for (Bitboard m = mask & ~(1u << low) & ~(1u << high); m;) bitboards[pop_lsb(m)] = *++from;
    bitboard_history.drop(saved);
}

}  // namespace zelto
