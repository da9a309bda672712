// SAN found without a move list: the candidates for the square come from the attack tables,
// and each is made and tested for the mover's king. Anything out of the ordinary (castling,
// en passant, a move without candidates or with more than one legal one) is left to
// parse_san, which lists the legal moves.
#include "notation/san.hpp"

namespace zelto {

namespace {

// The squares from which a piece of `kind` reaches `to`, on `occupancy`.
Bitboard reaching(const MoveGenerator& generator, int kind, unsigned to, Bitboard occupancy) {
    switch (kind) {
        case KNIGHT: return KNIGHT_TARGETS[to];
        case KING: return KING_TARGETS[to];
        case BISHOP: return generator.slider_attacks(BISHOP_KIND, to, occupancy);
        case ROOK: return generator.slider_attacks(ROOK_KIND, to, occupancy);
        default:
            return generator.slider_attacks(BISHOP_KIND, to, occupancy) |
                   generator.slider_attacks(ROOK_KIND, to, occupancy);
    }
}

// The pawn that moves to `to` along its file or takes there from `file`, with the move's
// special code; 0 for none.
Bitboard pawn_candidates(const Board& board, Colour us, unsigned file, unsigned to,
                         unsigned& special) {
    const Bitboard pawns = board.bitboards[piece(us, PAWN)];
    const Bitboard occupancy = board.occupancy();
    const int rank = static_cast<int>(rank_of(to)), back = us == WHITE ? -1 : 1;
    const int from_rank = rank + back;
    if (from_rank < 0 || from_rank > 7) return 0;
    const unsigned from = file + 8 * static_cast<unsigned>(from_rank);
    if (file != file_of(to)) {
        // A capture of a piece on the square; en passant is left to the move list.
        const bool enemy = board.side_pieces(offset(opposite(us))) & square_bit(to);
        return file_distance(file, to) == 1 && enemy ? pawns & square_bit(from) : 0;
    }
    if (occupancy & square_bit(to)) return 0;
    if (pawns & square_bit(from)) return square_bit(from);
    // Two squares from the start rank, over an empty square.
    if ((occupancy & square_bit(from)) || rank != (us == WHITE ? 3 : 4)) return 0;
    special = SPECIAL_DOUBLE_PUSH;
    return pawns & square_bit(static_cast<unsigned>(static_cast<int>(from) + 8 * back));
}

}  // namespace

bool quick_san(Board& board, const MoveGenerator& generator, std::string_view text,
               ChessMove& move) {
    SanParts parts;
    if (!split_san(text, parts)) return false;
    const Colour us = board.side_to_move();
    const Bitboard to_bit = square_bit(parts.to);
    if (board.side_pieces(offset(us)) & to_bit) return false;
    Bitboard from_mask = ~Bitboard{0};
    if (parts.file >= 0) from_mask &= FILE_A << parts.file;
    if (parts.rank >= 0) from_mask &= rank_bits(static_cast<unsigned>(parts.rank));
    unsigned special = SPECIAL_NONE;
    Bitboard candidates;
    if (parts.piece >= 0) {
        if (parts.promotion >= 0) return false;
        candidates = reaching(generator, parts.piece, parts.to, board.occupancy()) &
                     board.bitboards[piece(us, static_cast<Kind>(parts.piece))];
    } else {
        if (parts.file >= 0 && parts.rank >= 0) return false;  // both squares: parse_san
        const bool last_rank = rank_of(parts.to) == (us == WHITE ? 7u : 0u);
        if (last_rank != (parts.promotion >= 0) || parts.promotion == KING) return false;
        if (last_rank) {
            special = SPECIAL_PROMOTE_KNIGHT + static_cast<unsigned>(parts.promotion - KNIGHT);
        }
        const unsigned file =
            parts.file >= 0 ? static_cast<unsigned>(parts.file) : file_of(parts.to);
        unsigned pawn_special = special;
        candidates = pawn_candidates(board, us, file, parts.to, pawn_special);
        special = pawn_special;
    }
    candidates &= from_mask;
    // Exactly one candidate may leave the mover's king safe.
    const unsigned side = us == WHITE ? 1 : 0;
    int legal = 0;
    while (candidates) {
        const ChessMove m = ChessMove::make(pop_lsb(candidates), parts.to, special);
        board.push_move(m);
        const Bitboard king = board.bitboards[piece(us, KING)];
        const bool safe = king && !generator.square_in_check(board, lsb(king), side);
        board.pop_move();
        if (safe) {
            if (legal++) return false;
            move = m;
        }
    }
    return legal == 1;
}

}  // namespace zelto
