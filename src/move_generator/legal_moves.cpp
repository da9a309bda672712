// The legal move list: candidates in five blocks, then the legality filter.
#include "move_generator/mod.hpp"

namespace zelto {

std::size_t MoveGenerator::candidate_moves(const Board& board, ChessMove* out) const {
    const unsigned own = board.white_to_move() ? WHITE_OFFSET : BLACK_OFFSET;
    const unsigned opponent = BLACK_OFFSET - own;
    const Bitboard own_pieces = board.side_pieces(own);
    const Bitboard opponent_pieces = board.side_pieces(opponent);
    const Bitboard* b = board.bitboards.data() + own;

    std::size_t n = get_k_moves(b[KING], own_pieces, KING_OFFSETS, 1, out);
    n += castle_moves(board, b[KING], own_pieces | opponent_pieces, out + n);
    n += get_k_moves(b[KNIGHT], own_pieces, KNIGHT_OFFSETS, 2, out + n);
    n += pawn_moves(b[PAWN], own_pieces, opponent_pieces, board.flags, out + n);
    n += magic_moves(board, own, own_pieces, opponent_pieces, ROOK_KIND, out + n);
    n += magic_moves(board, own, own_pieces, opponent_pieces, BISHOP_KIND, out + n);
    return n;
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

// The same answers as filter_by_making, for positions where no square holds two pieces and
// the side to move has exactly one king: a king move is tested on its target with the king
// lifted off the board, castling has already been tested square by square, en passant is
// made and taken back, and every other move must resolve a check and keep to its pin line.
std::size_t MoveGenerator::filter_by_pins(Board& board, ChessMove* moves,
                                          std::size_t count) const {
    const unsigned own = board.white_to_move() ? WHITE_OFFSET : BLACK_OFFSET;
    const unsigned opponent = BLACK_OFFSET - own;
    const Bitboard own_pieces = board.side_pieces(own);
    const Bitboard opponent_pieces = board.side_pieces(opponent);
    const Bitboard occupancy = own_pieces | opponent_pieces;
    const Bitboard* theirs = board.bitboards.data() + opponent;
    const Bitboard king_bit = board.bitboards[own + KING];
    const unsigned king = lsb(king_bit);

    const Bitboard rook_like = theirs[ROOK] | theirs[QUEEN];
    const Bitboard bishop_like = theirs[BISHOP] | theirs[QUEEN];
    const SquareTable& pawn_attackers =
        opponent == BLACK_OFFSET ? BLACK_PAWN_ATTACKERS : WHITE_PAWN_ATTACKERS;
    const Bitboard checkers = (KNIGHT_TARGETS[king] & theirs[KNIGHT]) |
                              (pawn_attackers[king] & theirs[PAWN]) |
                              (rook_attacks(king, occupancy) & rook_like) |
                              (bishop_attacks(king, occupancy) & bishop_like) |
                              (KING_TARGETS[king] & theirs[KING]);
    Bitboard evasions = ~Bitboard{0};
    if (checkers) {
        evasions = (checkers & (checkers - 1)) ? 0 : checkers | BETWEEN[king][lsb(checkers)];
    }

    // Sliders that would attack the king if one piece of ours stepped aside.
    Bitboard pinned = 0;
    Bitboard snipers = (rook_attacks(king, opponent_pieces) & rook_like) |
                       (bishop_attacks(king, opponent_pieces) & bishop_like);
    while (snipers) {
        Bitboard between = BETWEEN[king][pop_lsb(snipers)] & occupancy;
        if (between && !(between & (between - 1))) pinned |= between;
    }

    const Bitboard without_king = occupancy ^ king_bit;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ChessMove move = moves[i];
        const unsigned from = move.from();
        const Bitboard to_bit = square_bit(move.to());
        bool legal;
        if (from == king) {
            legal = move.special() == SPECIAL_CASTLE ||
                    !attacked_by(board, move.to(), without_king, opponent);
        } else if (move.special() == SPECIAL_EN_PASSANT) {
            legal = filter_by_making(board, moves + i, 1) == 1;
        } else {
            legal = (evasions & to_bit) &&
                    (!(pinned & square_bit(from)) || (LINE[king][from] & to_bit));
        }
        if (legal) moves[kept++] = move;
    }
    return kept;
}

std::size_t MoveGenerator::legal_moves(Board& board, ChessMove* out) const {
    const std::size_t count = candidate_moves(board, out);
    Bitboard seen = 0, shared = 0;
    for (Bitboard b : board.bitboards) {
        shared |= seen & b;
        seen |= b;
    }
    const Bitboard king = board.bitboards[board.white_to_move() ? WHITE_KING : BLACK_KING];
    if (!shared && king && !(king & (king - 1))) return filter_by_pins(board, out, count);
    return filter_by_making(board, out, count);
}

}  // namespace zelto
