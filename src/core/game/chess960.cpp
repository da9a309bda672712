// Chess960 mode of a game: the start positions, castling with a rook on any file (listed and
// made here, beside the generator's other moves), and the castling field of its FEN.
#include <bit>

#include "board/fen_fields.hpp"
#include "game/game.hpp"

namespace zelto {

namespace {

// Index of each right's bit (K Q k q) in the rook table.
constexpr unsigned right_index(Flags right) {
    return static_cast<unsigned>(std::countr_zero(right)) - 1;
}

constexpr Flags rights_of(Colour side) {
    return side == WHITE ? (CASTLE_WK | CASTLE_WQ) : (CASTLE_BK | CASTLE_BQ);
}

// The squares strictly between `a` and `b` on one rank.
constexpr Bitboard between_on_rank(unsigned a, unsigned b) {
    if (a > b) {
        const unsigned t = a;
        a = b;
        b = t;
    }
    if (b - a < 2) return 0;
    return (square_bit(b) - 1) & ~((square_bit(a) << 1) - 1);
}

// Where the king and the rook of a castling move end: the g- and f-files on the h-side, the
// c- and d-files on the a-side.
struct Castled {
    unsigned king_to, rook_to;
};
constexpr Castled castled(unsigned king, unsigned rook) {
    const unsigned back = king & 56;
    return rook < king ? Castled{back + 2, back + 3} : Castled{back + 6, back + 5};
}

[[noreturn]] void invalid_castling() {
    throw ChessError(ChessError::Kind::invalid_fen, "Invalid castling field");
}

// Up to two white letters (K, Q, A to H) then up to two black ones (k, q, a to h), or "-".
bool castling_field_reads(std::string_view field) {
    if (field == "-") return true;
    std::size_t i = 0, white = 0, black = 0;
    auto is_white = [](char c) { return c == 'K' || c == 'Q' || (c >= 'A' && c <= 'H'); };
    auto is_black = [](char c) { return c == 'k' || c == 'q' || (c >= 'a' && c <= 'h'); };
    while (i < field.size() && is_white(field[i])) ++i, ++white;
    while (i < field.size() && is_black(field[i])) ++i, ++black;
    return i == field.size() && white <= 2 && black <= 2;
}

}  // namespace

void push_chess960_castle(Board& board, ChessMove move) {
    const Flags old_flags = board.flags;
    const Colour us = board.side_to_move();
    const unsigned own = offset(us);
    const unsigned king = move.from(), rook = move.to();
    const Castled to = castled(king, rook);
    board.reserve_history_entry();
    // Saved in index order, the rook's bitboard below the king's.
    board.bitboard_history.push_in_room(board.bitboards[own + ROOK]);
    board.bitboard_history.push_in_room(board.bitboards[own + KING]);
    board.move_history.push_in_room(UndoEntry{
        old_flags, static_cast<std::uint16_t>((1u << (own + ROOK)) | (1u << (own + KING))), 2});
    Bitboard& rooks = board.bitboards[own + ROOK];
    rooks = (rooks & ~square_bit(rook)) | square_bit(to.rook_to);
    Bitboard& kings = board.bitboards[own + KING];
    kings = (kings & ~square_bit(king)) | square_bit(to.king_to);
    board.flags = (old_flags & ~EP_MASK & ~rights_of(us)) ^ WHITE_TO_MOVE;
}

std::string Game::chess960_back_rank(unsigned index) {
    if (index >= 960) throw ChessError::invalid("Chess960 start index must be 0 to 959");
    // The standard numbering: the light-squared bishop, the dark-squared one, the queen on
    // one of the six squares left, the knights on two of the five left, then rook, king and
    // rook on the last three in order.
    static constexpr unsigned KNIGHTS[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                                {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    std::string rank(8, ' ');
    unsigned n = index;
    rank[2 * (n % 4) + 1] = 'B';
    n /= 4;
    rank[2 * (n % 4)] = 'B';
    n /= 4;
    auto place_on_empty = [&](unsigned nth, char letter) {
        for (unsigned f = 0; f < 8; ++f) {
            if (rank[f] != ' ') continue;
            if (nth-- == 0) {
                rank[f] = letter;
                return;
            }
        }
    };
    place_on_empty(n % 6, 'Q');
    n /= 6;
    // Both knights' places counted among the five empty squares before either is placed.
    place_on_empty(KNIGHTS[n][1], 'N');
    place_on_empty(KNIGHTS[n][0], 'N');
    place_on_empty(0, 'R');
    place_on_empty(0, 'K');
    place_on_empty(0, 'R');
    return rank;
}

namespace {

// The board of Chess960 start `index` with every right, and the rooks they castle with.
Board chess960_board(unsigned index, unsigned (&rooks)[4]) {
    const std::string rank = Game::chess960_back_rank(index);
    Board board;
    board.bitboards[WHITE_PAWN] = RANK_2;
    board.bitboards[BLACK_PAWN] = RANK_7;
    unsigned found = 0;
    for (unsigned f = 0; f < 8; ++f) {
        Kind kind = KING;
        switch (rank[f]) {
            case 'N': kind = KNIGHT; break;
            case 'B': kind = BISHOP; break;
            case 'R': kind = ROOK; break;
            case 'Q': kind = QUEEN; break;
            default: kind = KING;
        }
        board.bitboards[piece(WHITE, kind)] |= square_bit(f);
        board.bitboards[piece(BLACK, kind)] |= square_bit(56 + f);
        if (kind == ROOK) {
            // The first rook found is the a-side one.
            rooks[found == 0 ? 1 : 0] = f;
            rooks[found == 0 ? 3 : 2] = 56 + f;
            ++found;
        }
    }
    board.flags = WHITE_TO_MOVE | CASTLE_MASK;
    return board;
}

}  // namespace

Game Game::chess960_start(const MoveGenerator& generator, unsigned index) {
    unsigned rooks[4];
    const Board board = chess960_board(index, rooks);
    Game game(generator, Board(board.bitboards, board.flags & ~CASTLE_MASK), 0, 1);
    game.reset_chess960(index);
    return game;
}

void Game::reset_chess960(unsigned index) {
    unsigned rooks[4];
    const Board start = chess960_board(index, rooks);
    chess960_ = true;
    board_.bitboards = start.bitboards;
    board_.flags = start.flags;
    castling_.set(rooks, board_);
    restart(0, 1);
}

void Chess960Castling::set(const unsigned (&rook_squares)[4], const Board& board) {
    for (unsigned r = 0; r < 4; ++r) rooks[r] = static_cast<std::uint8_t>(rook_squares[r]);
    for (Colour side : {WHITE, BLACK}) {
        const Bitboard king = board.bitboards[piece(side, KING)];
        kings[side] = static_cast<std::uint8_t>(king ? lsb(king) : NO_SQUARE);
    }
}

unsigned Chess960Castling::rook(Flags right) const { return rooks[right_index(right)]; }

Game Game::from_fen(const MoveGenerator& generator, std::string_view fen, bool chess960) {
    if (!chess960) return from_fen(generator, fen);
    // The castling field, the third, is read here; the rest as in standard chess, with "-"
    // in its place.
    fen::FieldReader fields(fen);
    std::string_view field;
    std::string standard;
    std::string_view castling = "-";
    if (fields.next(field) && fields.next(field) && fields.next(field)) {
        castling = field;
        const std::size_t at = static_cast<std::size_t>(field.data() - fen.data());
        standard.append(fen.substr(0, at));
        standard += '-';
        standard.append(fen.substr(at + field.size()));
    } else {
        standard.assign(fen);
    }
    Game game = from_fen(generator, standard);
    if (!castling_field_reads(castling)) invalid_castling();
    game.start_chess960(castling);
    return game;
}

void Game::start_chess960(std::string_view castling) {
    const auto& b = board_.bitboards;
    // The rook squares the letters name, as python-chess reads them: a file letter that
    // file's back-rank square, K and Q the outermost rook on the king's side, or the corner
    // when there is none there.
    Bitboard named = 0;
    if (castling != "-") {
        for (const char c : castling) {
            const bool white = c >= 'A' && c <= 'Z';
            const Colour side = white ? WHITE : BLACK;
            const unsigned back = white ? 0 : 56;
            const char letter = white ? static_cast<char>(c - 'A' + 'a') : c;
            const Bitboard rooks = b[piece(side, ROOK)] & rank_bits(back / 8);
            const unsigned king = lsb(b[piece(side, KING)]);
            if (letter == 'q') {
                named |= rooks && lsb(rooks) < king ? (rooks & (~rooks + 1)) : square_bit(back);
            } else if (letter == 'k') {
                const unsigned top =
                    rooks ? 63 - static_cast<unsigned>(std::countl_zero(rooks)) : 0;
                named |= rooks && king < top ? square_bit(top) : square_bit(back + 7);
            } else {
                named |= square_bit(back + static_cast<unsigned>(letter - 'a'));
            }
        }
    }
    // A right stands only with its rook there, the king on its back rank and the rook on one
    // side of it: the outermost named rook on each side.
    Flags rights = 0;
    unsigned rooks[4] = {7, 0, 63, 56};
    for (Colour side : {WHITE, BLACK}) {
        const unsigned back = side == WHITE ? 0 : 56;
        const Bitboard rank = rank_bits(back / 8);
        const Bitboard king = b[piece(side, KING)] & rank;
        const Bitboard own = named & b[piece(side, ROOK)] & rank;
        if (!king || !own) continue;
        const unsigned k = lsb(king);
        const unsigned low = lsb(own), high = 63 - static_cast<unsigned>(std::countl_zero(own));
        const Flags h_side = side == WHITE ? CASTLE_WK : CASTLE_BK;
        const Flags a_side = side == WHITE ? CASTLE_WQ : CASTLE_BQ;
        if (low < k) {
            rights |= a_side;
            rooks[right_index(a_side)] = low;
        }
        if (high > k) {
            rights |= h_side;
            rooks[right_index(h_side)] = high;
        }
    }
    chess960_ = true;
    board_.flags = (board_.flags & ~CASTLE_MASK) | rights;
    castling_.set(rooks, board_);
    const Ply root = plies_.front();
    board_.bitboard_history.drop(board_.bitboard_history.size());
    board_.move_history.drop(board_.move_history.size());
    plies_.clear();
    moves_.clear();
    plies_.emplace_back(board_, ChessMove(0), root.halfmove_clock, root.fullmove_number);
    index_top(true);
}

std::size_t chess960_legal_moves(const MoveGenerator& generator, Board& board,
                                 const Chess960Castling& castling, ChessMove* out) {
    // The generator would castle by the standard rules: it sees no rights.
    const Flags flags = board.flags;
    board.flags = flags & ~CASTLE_MASK;
    std::size_t count;
    try {
        count = generator.legal_moves(board, out);
    } catch (...) {
        board.flags = flags;
        throw;
    }
    board.flags = flags;
    return count + chess960_castles(generator, board, castling, out + count);
}

std::size_t chess960_castles(const MoveGenerator& generator, const Board& board,
                             const Chess960Castling& castling, ChessMove* out) {
    const Colour us = board.side_to_move();
    const Flags mine = board.flags & rights_of(us);
    if (!mine) return 0;
    const unsigned own = offset(us);
    const unsigned side = us == WHITE ? 1 : 0;
    const Bitboard king_bit = board.bitboards[own + KING];
    const unsigned king = lsb(king_bit);
    const Bitboard occupancy = board.occupancy();
    std::size_t n = 0;
    for (const Flags right :
         {us == WHITE ? CASTLE_WK : CASTLE_BK, us == WHITE ? CASTLE_WQ : CASTLE_BQ}) {
        if (!(mine & right)) continue;
        const unsigned rook = castling.rooks[right_index(right)];
        const Bitboard rook_bit = square_bit(rook);
        const Castled to = castled(king, rook);
        const Bitboard king_path = between_on_rank(king, to.king_to);
        const Bitboard needed = king_path | between_on_rank(rook, to.rook_to) |
                                square_bit(to.king_to) | square_bit(to.rook_to);
        // Every square the king and rook cross or reach is empty but for the two of them.
        if ((occupancy ^ king_bit ^ rook_bit) & needed) continue;
        // The king is not in check and crosses no attacked square (seen with the king gone
        // from its square), and is not in check where it lands, the rook moved.
        PieceBoards pieces = board.bitboards;
        pieces[own + KING] &= ~king_bit;
        const Board without_king(pieces, board.flags);
        bool attacked = false;
        for (Bitboard s = king_path | king_bit; s && !attacked;) {
            attacked = generator.square_in_check(without_king, pop_lsb(s), side);
        }
        if (attacked) continue;
        pieces[own + ROOK] = (pieces[own + ROOK] & ~rook_bit) | square_bit(to.rook_to);
        pieces[own + KING] |= square_bit(to.king_to);
        if (generator.square_in_check(Board(pieces, board.flags), to.king_to, side)) continue;
        out[n++] = ChessMove::make(king, rook, SPECIAL_CASTLE);
    }
    return n;
}

void push_chess960_move(Board& board, const Chess960Castling& castling, ChessMove move) {
    if (move.special() == SPECIAL_CASTLE) {
        push_chess960_castle(board, move);
        return;
    }
    const Flags rights = board.flags & CASTLE_MASK;
    board.push_move(move);
    // The board's own tables know the corners only: the rights are those the move's squares
    // leave standing.
    const Flags kept = rights & ~castling.lost(move.from(), move.to());
    board.flags = (board.flags & ~CASTLE_MASK) | kept;
}

std::string Game::castling_field(const PieceBoards& pieces, Flags flags, bool shredder) const {
    std::string field;
    for (Colour side : {WHITE, BLACK}) {
        const unsigned back = side == WHITE ? 0 : 56;
        const Bitboard own_rooks = pieces[piece(side, ROOK)] & rank_bits(back / 8);
        const Bitboard king = pieces[piece(side, KING)];
        const unsigned king_file = king ? file_of(lsb(king)) : 0;
        for (const Flags right :
             {side == WHITE ? CASTLE_WK : CASTLE_BK, side == WHITE ? CASTLE_WQ : CASTLE_BQ}) {
            if (!(flags & right)) continue;
            const unsigned rook = castling_.rooks[right_index(right)];
            const unsigned rook_file = file_of(rook);
            char c = static_cast<char>('a' + rook_file);
            if (!shredder) {
                const bool a_side = rook_file < king_file;
                // Another rook further out on the same side calls for the file letter.
                bool further = false;
                for (Bitboard others = own_rooks & ~square_bit(rook); others;) {
                    further |= (file_of(pop_lsb(others)) < rook_file) == a_side;
                }
                if (!further) c = a_side ? 'q' : 'k';
            }
            field += side == WHITE ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return field.empty() ? "-" : field;
}

}  // namespace zelto
