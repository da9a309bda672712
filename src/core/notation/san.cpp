// Writing and reading SAN. The reader follows the grammar
//   [NBKRQ]? [a-h]? [1-8]? [-x]? [a-h][1-8] (=?[nbrqkNBRQK])? [+#]?
// with each optional part taken where it can be and given up again, earliest first, when the
// rest does not match, so that "e4" is the square e4 and not the e-file then a rank.
#include "notation/san.hpp"

#include "game/game.hpp"

namespace zelto {

namespace {

constexpr char PIECE_UPPER[KINDS_PER_SIDE + 1] = "PNBRQK";

unsigned kind_of(unsigned piece_index) { return piece_index % KINDS_PER_SIDE; }

bool in_check(const MoveGenerator& generator, const Board& board) {
    const Colour us = board.side_to_move();
    const Bitboard king = board.bitboards[piece(us, KING)];
    return king && generator.square_in_check(board, lsb(king), us == WHITE ? 1 : 0);
}

// The check or mate suffix of `move`: '+', '#' or none (0), found on a scratch copy of the
// position whose history stacks keep their room from call to call. Each call sets the
// scratch's position afresh, so a throw between the push and the pop leaves nothing that
// matters behind (an entry more in a history no call reads).
char check_suffix(const Board& board, const MoveGenerator& generator, ChessMove move) {
    thread_local Board scratch;
    scratch.bitboards = board.bitboards;
    scratch.flags = board.flags;
    // A Chess960 castling move goes to its own rook's square.
    const unsigned own = offset(board.side_to_move());
    if (move.special() == SPECIAL_CASTLE && (board.bitboards[own + ROOK] & square_bit(move.to())))
        [[unlikely]] {
        push_chess960_castle(scratch, move);
    } else {
        scratch.push_move(move);
    }
    char suffix = 0;
    if (in_check(generator, scratch)) {
        suffix = generator.count_legal_moves(scratch) == 0 ? '#' : '+';
    }
    scratch.pop_move();
    return suffix;
}

bool is_file(int c) { return c >= 'a' && c <= 'h'; }
bool is_rank(int c) { return c >= '1' && c <= '8'; }

int piece_kind(int c) {
    switch (c) {
        case 'N': return KNIGHT;
        case 'B': return BISHOP;
        case 'R': return ROOK;
        case 'Q': return QUEEN;
        case 'K': return KING;
        default: return -1;
    }
}

int promotion_kind(int c) {
    const int upper = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    return piece_kind(upper);
}

}  // namespace

bool split_san(std::string_view s, SanParts& parts) {
    auto at = [&](std::size_t i) -> int {
        return i < s.size() ? static_cast<unsigned char>(s[i]) : -1;
    };
    const bool has_piece = piece_kind(at(0)) >= 0;
    for (std::size_t p = has_piece ? 1 : 0;; --p) {
        const std::size_t i1 = p;
        for (std::size_t f = is_file(at(i1)) ? 1 : 0;; --f) {
            const std::size_t i2 = i1 + f;
            for (std::size_t r = is_rank(at(i2)) ? 1 : 0;; --r) {
                const std::size_t i3 = i2 + r;
                for (std::size_t x = at(i3) == '-' || at(i3) == 'x' ? 1 : 0;; --x) {
                    const std::size_t i4 = i3 + x;
                    if (is_file(at(i4)) && is_rank(at(i4 + 1))) {
                        const std::size_t i5 = i4 + 2;
                        // The promotion: "=X", then "X", then none; then "+" or "#" at most.
                        std::size_t lengths[3], options = 0;
                        if (at(i5) == '=' && promotion_kind(at(i5 + 1)) >= 0)
                            lengths[options++] = 2;
                        if (promotion_kind(at(i5)) >= 0) lengths[options++] = 1;
                        lengths[options++] = 0;
                        for (std::size_t o = 0; o < options; ++o) {
                            const std::size_t end = i5 + lengths[o];
                            const bool rest_ok =
                                end == s.size() ||
                                (end + 1 == s.size() && (at(end) == '+' || at(end) == '#'));
                            if (!rest_ok) continue;
                            parts.piece = p ? piece_kind(at(0)) : -1;
                            parts.file = f ? at(i1) - 'a' : -1;
                            parts.rank = r ? at(i2) - '1' : -1;
                            parts.to = static_cast<unsigned>(at(i4) - 'a' + 8 * (at(i4 + 1) - '1'));
                            parts.promotion = lengths[o] ? promotion_kind(at(end - 1)) : -1;
                            return true;
                        }
                    }
                    if (x == 0) break;
                }
                if (r == 0) break;
            }
            if (f == 0) break;
        }
        if (p == 0) break;
    }
    return false;
}

namespace {

// The promotion piece of a move as a Kind, or -1.
int promotion_of(ChessMove m) {
    const unsigned code = m.special();
    return code >= SPECIAL_PROMOTE_KNIGHT ? static_cast<int>(code - SPECIAL_PROMOTE_KNIGHT + KNIGHT)
                                          : -1;
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> forms) {
    for (std::string_view form : forms) {
        if (text == form) return true;
    }
    return false;
}

SanMatch castling(const ChessMove* legal, std::size_t count, bool king_side) {
    for (std::size_t i = 0; i < count; ++i) {
        const ChessMove m = legal[i];
        if (m.special() == SPECIAL_CASTLE && (file_of(m.to()) > file_of(m.from())) == king_side) {
            return {SanStatus::found, m};
        }
    }
    return {SanStatus::illegal};
}

// A move named by both squares and no piece letter: the legal move with those squares, the
// king's move to its rook's corner read as castling and a pawn's move to the last rank as a
// queen's promotion, which then must have been written.
SanMatch fully_specified(const Board& board, const ChessMove* legal, std::size_t count,
                         const SanParts& parts, bool chess960) {
    const unsigned from = static_cast<unsigned>(parts.file + 8 * parts.rank);
    unsigned to = parts.to;
    int promotion = parts.promotion;
    const Bitboard kings = board.bitboards[WHITE_KING] | board.bitboards[BLACK_KING];
    const Bitboard pawns = board.bitboards[WHITE_PAWN] | board.bitboards[BLACK_PAWN];
    if (chess960) [[unlikely]] {
        // The king's two-square move from the e-file castles there as well, when no rook
        // stands on its target: onto the corner rook's square.
        to = chess960_castling_target(board, from, to);
    } else if (promotion < 0 && (from == 4 || from == 60) && (kings & square_bit(from))) {
        if (to == from + 3) to = from + 2;
        if (to == from - 4) to = from - 2;
    }
    bool implied = false;
    if (promotion < 0 && (pawns & square_bit(from)) && (rank_of(to) == 0 || rank_of(to) == 7)) {
        promotion = QUEEN;
        implied = true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const ChessMove m = legal[i];
        if (m.from() == from && m.to() == to && promotion_of(m) == promotion) {
            return {implied ? SanStatus::unnamed_promotion : SanStatus::found, m};
        }
    }
    return {SanStatus::illegal};
}

}  // namespace

std::size_t write_san(const Board& board, const MoveGenerator& generator, const ChessMove* legal,
                      std::size_t count, ChessMove move, char* out) {
    std::size_t n = 0;
    const unsigned from = move.from(), to = move.to();
    if (move.special() == SPECIAL_CASTLE) {
        const std::string_view text = file_of(to) < file_of(from) ? "O-O-O" : "O-O";
        for (const char c : text) out[n++] = c;
    } else {
        const unsigned mover = board.piece_on(from);
        const unsigned kind = kind_of(mover);
        const bool capture =
            board.piece_on(to) != detail::NO_PIECE || move.special() == SPECIAL_EN_PASSANT;
        if (kind != PAWN) {
            out[n++] = PIECE_UPPER[kind];
            Bitboard others = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const ChessMove m = legal[i];
                if (m.to() == to && m.from() != from && board.piece_on(m.from()) == mover) {
                    others |= square_bit(m.from());
                }
            }
            if (others) {
                const bool same_rank = others & rank_bits(rank_of(from));
                const bool same_file = others & (FILE_A << file_of(from));
                if (same_rank || !same_file) out[n++] = static_cast<char>('a' + file_of(from));
                if (same_file) out[n++] = static_cast<char>('1' + rank_of(from));
            }
        } else if (capture) {
            out[n++] = static_cast<char>('a' + file_of(from));
        }
        if (capture) out[n++] = 'x';
        out[n++] = static_cast<char>('a' + file_of(to));
        out[n++] = static_cast<char>('1' + rank_of(to));
        if (const int promotion = promotion_of(move); promotion >= 0) {
            out[n++] = '=';
            out[n++] = PIECE_UPPER[promotion];
        }
    }
    if (const char suffix = check_suffix(board, generator, move)) out[n++] = suffix;
    return n;
}

SanMatch parse_san(const Board& board, const ChessMove* legal, std::size_t count,
                   std::string_view text, bool chess960) {
    SanParts parts;
    if (!split_san(text, parts)) {
        if (one_of(text, {"O-O", "O-O+", "O-O#", "0-0", "0-0+", "0-0#"})) {
            return castling(legal, count, true);
        }
        if (one_of(text, {"O-O-O", "O-O-O+", "O-O-O#", "0-0-0", "0-0-0+", "0-0-0#"})) {
            return castling(legal, count, false);
        }
        if (one_of(text, {"--", "Z0", "0000", "@@@@"})) return {SanStatus::null_move};
        return {SanStatus::malformed};
    }
    if (parts.piece < 0 && parts.file >= 0 && parts.rank >= 0) {
        return fully_specified(board, legal, count, parts, chess960);
    }
    const unsigned own = offset(board.side_to_move());
    const unsigned kind = parts.piece < 0 ? PAWN : static_cast<unsigned>(parts.piece);
    // Without a file, a pawn moves along the file of its square.
    const int file =
        parts.piece < 0 && parts.file < 0 ? static_cast<int>(file_of(parts.to)) : parts.file;
    SanMatch match{SanStatus::illegal};
    for (std::size_t i = 0; i < count; ++i) {
        const ChessMove m = legal[i];
        // Castling is only ever read from "O-O" or from both squares.
        if (m.to() != parts.to || m.special() == SPECIAL_CASTLE) continue;
        if (!(board.bitboards[own + kind] & square_bit(m.from()))) continue;
        if (file >= 0 && static_cast<int>(file_of(m.from())) != file) continue;
        if (parts.rank >= 0 && static_cast<int>(rank_of(m.from())) != parts.rank) continue;
        if (promotion_of(m) != parts.promotion) continue;
        if (match.status == SanStatus::found) return {SanStatus::ambiguous, match.move, m};
        match = {SanStatus::found, m};
    }
    return match;
}

std::string_view without_annotation(std::string_view text) {
    for (std::string_view mark : {"!!", "??", "!?", "?!", "!", "?"}) {
        if (text.size() > mark.size() && text.ends_with(mark)) {
            return text.substr(0, text.size() - mark.size());
        }
    }
    return text;
}

}  // namespace zelto
