// The rules that end a game: checkmate and stalemate, insufficient material, the move-count
// and repetition draws, and the draws a player may claim.
#include <bit>

#include "game/game.hpp"

namespace zelto {

namespace {

inline constexpr Bitboard DARK_SQUARES = 0xAA55AA55AA55AA55;

}  // namespace

const char* termination_name(Termination termination) {
    switch (termination) {
        case Termination::none: return "";
        case Termination::checkmate: return "checkmate";
        case Termination::stalemate: return "stalemate";
        case Termination::insufficient_material: return "insufficient_material";
        case Termination::seventyfive_moves: return "seventyfive_moves";
        case Termination::fivefold_repetition: return "fivefold_repetition";
        case Termination::fifty_moves: return "fifty_moves";
        case Termination::threefold_repetition: return "threefold_repetition";
    }
    return "";
}

bool Game::is_check() const {
    const Colour us = side_to_move();
    const Bitboard king = board_.bitboards[piece(us, KING)];
    return generator_->square_in_check(board_, lsb(king), us == WHITE ? 1 : 0);
}

bool Game::is_insufficient_material() const {
    const auto& b = board_.bitboards;
    const Bitboard pawns = b[WHITE_PAWN] | b[BLACK_PAWN];
    const Bitboard knights = b[WHITE_KNIGHT] | b[BLACK_KNIGHT];
    const Bitboard bishops = b[WHITE_BISHOP] | b[BLACK_BISHOP];
    // Whether `side` lacks the material to mate, even with the other side's help.
    auto cannot_mate = [&](Colour side) {
        const Bitboard* own = b.data() + offset(side);
        const Bitboard* other = b.data() + offset(opposite(side));
        if (own[PAWN] | own[ROOK] | own[QUEEN]) return false;
        if (own[KNIGHT]) {
            // A lone knight mates only with the help of the other side's pawns, knights,
            // bishops or rooks.
            const Bitboard helpers =
                board_.side_pieces(offset(opposite(side))) & ~other[KING] & ~other[QUEEN];
            return std::popcount(board_.side_pieces(offset(side))) <= 2 && !helpers;
        }
        if (own[BISHOP]) {
            // Bishops all on one colour of square cannot mate, unless a pawn or a knight on
            // the board can block the king's flight.
            const bool one_colour = !(bishops & DARK_SQUARES) || !(bishops & ~DARK_SQUARES);
            return one_colour && !pawns && !knights;
        }
        return true;
    };
    return cannot_mate(WHITE) && cannot_mate(BLACK);
}

bool Game::has_moves_after(ChessMove move) {
    if (chess960_) [[unlikely]] {
        make_chess960(move);
        ChessMove scratch[MAX_CANDIDATES];
        const std::size_t count = chess960_moves(scratch);
        board_.pop_move();
        return count > 0;
    }
    board_.push_move(move);
    // The move neither moves a pawn nor takes, so the position after it offers no en-passant
    // capture: counting makes no move, and neither allocates nor throws.
    const std::size_t count = generator_->count_legal_moves(board_);
    board_.pop_move();
    return count > 0;
}

bool Game::can_claim_fifty_moves() {
    const std::uint32_t clock = halfmove_clock();
    if (clock >= 100 && legal_move_count() > 0) return true;
    if (clock < 99) return false;
    // A move that neither moves a pawn nor takes brings the clock to 100; the claim stands
    // when the position after it has a move.
    const std::size_t count = legal_move_count();
    const ChessMove* moves = legal_moves();
    const unsigned own_pawn = piece(side_to_move(), PAWN);
    for (std::size_t i = 0; i < count; ++i) {
        const ChessMove m = moves[i];
        // (A Chess960 castling move goes to its own rook's square and takes nothing.)
        const bool zeroing =
            board_.piece_on(m.from()) == own_pawn ||
            (board_.piece_on(m.to()) != detail::NO_PIECE && m.special() != SPECIAL_CASTLE);
        if (!zeroing && has_moves_after(m)) return true;
    }
    return false;
}

bool Game::can_claim_threefold_repetition() {
    if (is_repetition(3)) return true;
    // The next move can repeat a position three times only when one of the window's
    // positions already stands twice in it.
    if (!top().window_repeats) return false;
    // The positions the next move may reach a third time: those of the window's plies with
    // the other side to move (n - 1, n - 3, ...) that repeat an earlier one. Every position of
    // the window has the pawns, the material and the castling rights of this one, so only a
    // move of one piece to an empty square reaches one: the bitboards differ in that piece's
    // from and to squares alone. The move with those squares is then made, and the position
    // it reaches compared in full.
    const std::size_t n = plies_.size() - 1;
    const std::size_t start = top().window_start;
    const PieceBoards& now = board_.bitboards;
    const unsigned own = offset(side_to_move());
    for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(n) - 1;
         j >= static_cast<std::ptrdiff_t>(start); j -= 2) {
        const Ply& ply = plies_[static_cast<std::size_t>(j)];
        if (ply.repetitions == 0) continue;
        unsigned moved = PIECE_COUNT;
        bool one_piece = true;
        for (unsigned p = 0; p < PIECE_COUNT; ++p) {
            if (ply.key.pieces[p] == now[p]) continue;
            one_piece = moved == PIECE_COUNT;
            moved = p;
        }
        if (!one_piece || moved < own || moved >= own + KINDS_PER_SIDE) continue;
        const Bitboard from = now[moved] & ~ply.key.pieces[moved];
        const Bitboard to = ply.key.pieces[moved] & ~now[moved];
        // One square each (a test that needs no popcount instruction).
        if (!from || (from & (from - 1)) || !to || (to & (to - 1))) continue;
        const unsigned squares = lsb(from) | lsb(to) << 6;
        const std::size_t count = legal_move_count();
        const ChessMove* moves = legal_moves();
        for (std::size_t i = 0; i < count; ++i) {
            if (moves[i].squares() == squares && reaches(moves[i], ply.key)) return true;
        }
    }
    return false;
}

bool Game::reaches(ChessMove move, const PositionKey& key) {
    // The move is no pawn's (the window's positions all have this one's pawns), so the
    // position it reaches has no en-passant square: its flags are the whole key's.
    make(move);
    const PositionKey after{board_.bitboards, board_.flags & (WHITE_TO_MOVE | CASTLE_MASK)};
    board_.pop_move();
    return after == key;
}

Outcome Game::outcome(bool claim_draw) {
    const std::size_t moves = legal_move_count();
    if (moves == 0 && is_check()) {
        return {Termination::checkmate, opposite(side_to_move()), true};
    }
    if (is_insufficient_material()) return {Termination::insufficient_material};
    if (moves == 0) return {Termination::stalemate};
    if (halfmove_clock() >= 150) return {Termination::seventyfive_moves};
    if (is_repetition(5)) return {Termination::fivefold_repetition};
    if (claim_draw) {
        if (can_claim_fifty_moves()) return {Termination::fifty_moves};
        if (can_claim_threefold_repetition()) return {Termination::threefold_repetition};
    }
    return {};
}

}  // namespace zelto
