// The legal move list: candidates in five blocks, then the legality filter.
#include "move_generator/legality.hpp"
#include "move_generator/pawns.hpp"
#include "move_generator/sliders.hpp"
#include "move_generator/steps.hpp"

namespace zelto {

namespace {

// The five blocks back to back: king steps and castling, knights, pawns, rook-line sliders,
// bishop-line sliders.
template <Colour Us, typename Policy>
inline std::size_t generate(const MoveGenerator& generator, const Board& board, Bitboard own_pieces,
                            Bitboard opponent_pieces, const Policy& policy, ChessMove* out) {
    constexpr unsigned own = offset(Us);
    const Bitboard occupancy = own_pieces | opponent_pieces;
    const Bitboard* b = board.bitboards.data() + own;
    auto allowed = [&](unsigned s) { return policy.allowed(s); };
    auto king_allowed = [&](unsigned s) {
        // The policy is asked only about squares the king can step to that hold no own piece, so
        // it has at most eight to judge.
        return policy.king_allowed(s, KING_TARGETS[s] & ~own_pieces);
    };

    // n is both the total so far and the next free slot: each block writes from out + n and
    // returns how many moves it added.
    std::size_t n = get_k_moves(b[KING], own_pieces, KING_STEPS, king_allowed, out);
    // In double check only the king moves.
    if (!policy.evasions()) return n;
    n += generator.castle_moves(board, b[KING], occupancy, policy, out + n);
    n += get_k_moves(b[KNIGHT], own_pieces, KNIGHT_STEPS, allowed, out + n);
    n += pawn_moves<Us>(b[PAWN], own_pieces, opponent_pieces, board.flags, policy, out + n);
    n +=
        generator.magic_moves(board, own, own_pieces, opponent_pieces, ROOK_KIND, allowed, out + n);
    // A queen is in this block and in the rook-line one; the two kinds of line share no target
    // square, so no move is listed twice.
    n += generator.magic_moves(board, own, own_pieces, opponent_pieces, BISHOP_KIND, allowed,
                               out + n);
    return n;
}

// How many moves generate() would list, without listing the steps and slides one by one.
template <Colour Us, typename Policy>
inline std::size_t count(const MoveGenerator& generator, const Board& board, Bitboard own_pieces,
                         Bitboard opponent_pieces, const Policy& policy) {
    constexpr unsigned own = offset(Us);
    const Bitboard occupancy = own_pieces | opponent_pieces;
    const Bitboard* b = board.bitboards.data() + own;
    auto bits = [](Bitboard x) { return static_cast<std::size_t>(std::popcount(x)); };

    std::size_t n = 0;
    for (Bitboard k = b[KING]; k;) {
        const unsigned s = pop_lsb(k);
        n += bits(policy.king_allowed(s, KING_TARGETS[s] & ~own_pieces));
    }
    if (!policy.evasions()) return n;
    // castle_moves can only list, so its moves go to a scratch array that is not read; two entries
    // suffice, one for each wing.
    ChessMove castling[2];
    n += generator.castle_moves(board, b[KING], occupancy, policy, castling);
    n += count_pawn_moves<Us>(b[PAWN], own_pieces, opponent_pieces, board.flags, policy);
    for (Bitboard k = b[KNIGHT]; k;) {
        const unsigned s = pop_lsb(k);
        n += bits(KNIGHT_TARGETS[s] & ~own_pieces & policy.allowed(s));
    }
    for (Bitboard r = b[ROOK] | b[QUEEN]; r;) {
        const unsigned s = pop_lsb(r);
        // A hemmed-in slider needs no special case here: its attacks are all own squares, which
        // the mask removes, so it adds zero.
        n += bits(generator.slider_attacks(ROOK_KIND, s, occupancy) & ~own_pieces &
                  policy.allowed(s));
    }
    for (Bitboard r = b[BISHOP] | b[QUEEN]; r;) {
        const unsigned s = pop_lsb(r);
        n += bits(generator.slider_attacks(BISHOP_KIND, s, occupancy) & ~own_pieces &
                  policy.allowed(s));
    }
    return n;
}

// The legal moves of a well-formed position, for one side to move.
template <Colour Us>
std::size_t legal_moves_of(const MoveGenerator& generator, Board& board, Bitboard own_pieces,
                           Bitboard opponent_pieces, ChessMove* out) {
    // Us has to match the board's side to move: castle_moves picks its wings from the board, while
    // the other blocks go by Us and the piece sets passed in.
    const PinPolicy<Us> policy(generator, board, own_pieces, opponent_pieces);
    return generate<Us>(generator, board, own_pieces, opponent_pieces, policy, out);
}

template <Colour Us>
std::size_t count_legal_moves_of(const MoveGenerator& generator, Board& board, Bitboard own_pieces,
                                 Bitboard opponent_pieces) {
    const PinPolicy<Us> policy(generator, board, own_pieces, opponent_pieces);
    return count<Us>(generator, board, own_pieces, opponent_pieces, policy);
}

// The move list of a malformed position: every candidate made, tested and taken back. Kept
// out of the listing functions, which it would otherwise swell with a second generator.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
std::size_t literal_moves(const MoveGenerator& generator, Board& board, ChessMove* out) {
    // The candidates are listed into out before the filter runs and are then thinned there in
    // place, so out needs room for every candidate and not just for the legal moves.
    return generator.filter_by_making(board, out, generator.candidate_moves(board, out));
}

}  // namespace

std::size_t MoveGenerator::candidate_moves(const Board& board, ChessMove* out) const {
    const EveryCandidate policy(*this, board);
    const Bitboard white = board.side_pieces(WHITE_OFFSET), black = board.side_pieces(BLACK_OFFSET);
    return board.white_to_move() ? generate<WHITE>(*this, board, white, black, policy, out)
                                 : generate<BLACK>(*this, board, black, white, policy, out);
}

// Keeps the legal moves, in their order, at the front of moves. kept never exceeds i, so a write
// cannot overtake an unread entry: of four candidates with the second illegal, entries 0, 2 and 3
// end in slots 0, 1 and 2, and 3 is returned.
std::size_t MoveGenerator::filter_by_making(Board& board, ChessMove* moves,
                                            std::size_t count) const {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ChessMove move = moves[i];
        // The push stays outside the try, so the pop in the handler only takes back a push that
        // completed.
        board.push_move(move);
        // The push has passed the turn, so the mover is the side that is not to move now.
        const bool white_moved = !board.white_to_move();
        const Bitboard king = board.bitboards[white_moved ? WHITE_KING : BLACK_KING];
        bool attacked;
        try {
            // With several kings only the one on the lowest square is tested; with none, NO_SQUARE
            // is passed instead of the lowest bit of an empty set.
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

ZELTO_LISTING_CLONES std::size_t MoveGenerator::count_legal_moves(Board& board) const {
    Sides sides;
    if (well_formed(board, sides)) {
        return board.white_to_move()
                   ? count_legal_moves_of<WHITE>(*this, board, sides.white, sides.black)
                   : count_legal_moves_of<BLACK>(*this, board, sides.black, sides.white);
    }
    // legal_moves repeats the well_formed test and takes the path that makes and tests each
    // candidate, which needs a buffer for all of them even though only the count is returned.
    ChessMove moves[MAX_CANDIDATES];
    return legal_moves(board, moves);
}

ZELTO_LISTING_CLONES std::size_t MoveGenerator::legal_moves(Board& board, ChessMove* out) const {
    Sides sides;
    if (well_formed(board, sides)) {
        return board.white_to_move()
                   ? legal_moves_of<WHITE>(*this, board, sides.white, sides.black, out)
                   : legal_moves_of<BLACK>(*this, board, sides.black, sides.white, out);
    }
    return literal_moves(*this, board, out);
}

}  // namespace zelto
