// The fast legality path against the literal make/test/unmake filter, over random games from
// the perft positions and over malformed boards.
#include <algorithm>
#include <bit>
#include <random>

#include "check.hpp"
#include "literal_rules.hpp"

namespace zelto::test {

namespace {
struct Outcome {
    std::vector<std::uint16_t> moves;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Board& b) {
    std::string out = "bitboards";
    for (Bitboard bb : b.bitboards) {
        out += ' ';
        out += show(bb);
    }
    out += " flags ";
    out += show(b.flags);
    out += " history ";
    out += std::to_string(b.move_history.size());
    return out;
}

// Runs the generator's list (which decides legality from checks and pins on well-formed
// positions) and the literal filter, which makes every candidate, tests the king and takes it
// back, on the same board: same moves in the same order, or the same error, and the board
// exactly as before, stacks included.
class Differential {
public:
    explicit Differential(const MoveGenerator& g) : g_(g) {}

    // Compares the two filters on `board` and returns the fast one's moves.
    Outcome run(Board& board, const char* source) {
        const Board before = board;
        Outcome fast, slow;
        fast.error = outcome_of([&] {
            std::size_t n = g_.legal_moves(board, buffer_);
            fast.moves.assign(n, 0);
            for (std::size_t i = 0; i < n; ++i) fast.moves[i] = buffer_[i].encoded;
        });
        bool fast_restored = same_board(board, before);
        std::string counted = outcome_of([&] {
            std::size_t n = g_.count_legal_moves(board);
            if (n != fast.moves.size()) throw ChessError::fault("count " + std::to_string(n));
        });
        const bool count_agrees = counted == fast.error;
        fast_restored = fast_restored && same_board(board, before);
        slow.error = outcome_of([&] {
            std::size_t n = g_.candidate_moves(board, buffer_);
            n = g_.filter_by_making(board, buffer_, n);
            slow.moves.assign(n, 0);
            for (std::size_t i = 0; i < n; ++i) slow.moves[i] = buffer_[i].encoded;
        });
        bool slow_restored = same_board(board, before);
        const std::size_t listed = g_.candidate_moves(board, buffer_);
        std::vector<std::uint16_t> candidates(listed);
        for (std::size_t i = 0; i < listed; ++i) candidates[i] = buffer_[i].encoded;
        const bool literal = candidates == LiteralCandidates(g_, board).moves();
        ++positions_;
        if (!fast.error.empty()) ++errors_;
        const bool same = fast == slow, restored = fast_restored && slow_restored;
        std::string context;
        if (!same || !restored || !count_agrees || !literal) {
            context = source;
            context += ": ";
            context += describe(before);
        }
        if (!same && shown_++ < 10) {
            std::vector<ChessMove> f(fast.moves.begin(), fast.moves.end());
            std::vector<ChessMove> s(slow.moves.begin(), slow.moves.end());
            context += "\n  fast [" + fast.error + "] " + move_list(f.data(), f.size());
            context += "\n  slow [" + slow.error + "] " + move_list(s.data(), s.size());
        }
        CHECK_MSG(same, context);
        CHECK_MSG(restored, context);
        CHECK_MSG(literal, context + " candidate_moves differs from the literal candidates");
        CHECK_MSG(count_agrees, context + " count_legal_moves: " + counted);
        if (!(fast_restored && slow_restored)) board = before;
        return fast;
    }

    long positions() const { return positions_; }
    long errors() const { return errors_; }

private:
    const MoveGenerator& g_;
    ChessMove buffer_[MAX_CANDIDATES];
    long positions_ = 0, errors_ = 0, shown_ = 0;
};

// Positions rich in en passant, pins along ranks, promotions and checks, beside those of the
// perft table.
const char* const TACTICAL_FENS[] = {
    "8/8/8/2k5/2pP4/8/B7/4K3 b - d3",
    "8/8/8/8/k2Pp2Q/8/8/3K4 b - d3",
    "4k3/8/8/KPp4r/8/8/8/8 w - c6",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - -",
    "r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq -",
    "3k4/3p4/8/K1P4r/8/8/8/8 b - -",
    "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3",
    "8/5bk1/8/2Pp4/8/1K6/8/8 w - d6",
    // More than sixteen pawns of the side to move free to step, on boards FEN allows.
    "k7/8/PPPPPPPP/8/PPPPPPPP/8/PPPPPPPP/7K w - -",
    "k7/pppppppp/8/pppppppp/8/pppppppp/8/7K b - -",
};

std::vector<std::string> start_fens() {
    std::vector<std::string> fens;
    for (const PerftCase& c : perft_cases()) fens.push_back(c.fen);
    fens.insert(fens.end(), std::begin(TACTICAL_FENS), std::end(TACTICAL_FENS));
    return fens;
}

class Random {
public:
    explicit Random(std::uint64_t seed) : rng_(seed) {}
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    Bitboard word() { return rng_(); }

private:
    std::mt19937_64 rng_;
};

// Plays a random game, comparing the filters at every node; captures and promotions are
// preferred now and then so that games reach sparse, tactical positions.
void random_game(Differential& d, Random& r, Board board, unsigned plies, const char* source) {
    for (unsigned ply = 0; ply < plies; ++ply) {
        Outcome o = d.run(board, source);
        if (!o.error.empty() || o.moves.empty()) return;
        std::vector<std::uint16_t> forcing;
        const Bitboard occupied = board.occupancy();
        for (std::uint16_t m : o.moves) {
            ChessMove move(m);
            if ((occupied & square_bit(move.to())) || move.special() >= SPECIAL_PROMOTE_KNIGHT ||
                move.special() == SPECIAL_EN_PASSANT) {
                forcing.push_back(m);
            }
        }
        const auto& pool = !forcing.empty() && r.chance(40) ? forcing : o.moves;
        board.push_move(ChessMove(pool[r.below(static_cast<unsigned>(pool.size()))]));
    }
}

// Malformed and odd positions. `shared` allows squares with two pieces; kings are placed
// by count, so a side may have none, one or several.
Board random_position(Random& r) {
    Board b;
    const bool shared = r.chance(15);
    Bitboard used = 0;
    auto place = [&](unsigned piece, unsigned square) {
        if (!shared && (used & square_bit(square))) return;
        b.bitboards[piece] |= square_bit(square);
        used |= square_bit(square);
    };
    auto random_square = [&] { return r.below(64); };

    const bool white = r.chance(50);
    const unsigned own = white ? WHITE_OFFSET : BLACK_OFFSET;
    const unsigned opponent = BLACK_OFFSET - own;
    const unsigned own_kings = r.chance(80) ? 1 : r.below(4);
    const unsigned their_kings = r.chance(75) ? 1 : r.below(3);

    // Kings on their castling squares with rooks in the corners, some of the time.
    if (r.chance(35)) {
        place(WHITE_KING, 4);
        place(BLACK_KING, 60);
        for (unsigned corner : {0u, 7u, 56u, 63u}) {
            if (r.chance(70)) place(corner < 8 ? WHITE_ROOK : BLACK_ROOK, corner);
        }
    }
    if (r.chance(25)) {  // kings side by side
        unsigned k = r.below(64);
        unsigned t = static_cast<unsigned>(step(k, KING_OFFSETS[r.below(8)]));
        if (step_ok(k, static_cast<std::uint16_t>(t), 1)) {
            place(own + KING, k);
            place(opponent + KING, t);
        }
    }
    for (unsigned i = std::popcount(b.bitboards[own + KING]); i < own_kings; ++i) {
        place(own + KING, random_square());
    }
    for (unsigned i = std::popcount(b.bitboards[opponent + KING]); i < their_kings; ++i) {
        place(opponent + KING, random_square());
    }
    if (own_kings == 0) b.bitboards[own + KING] = 0;

    // An en-passant setup: a pawn of the mover beside an opposing pawn that has just stepped
    // two squares, often with a slider on the same rank or diagonal as the mover's king.
    const unsigned ep_rank = white ? 4 : 3;
    if (r.chance(40)) {
        unsigned file = r.below(8);
        unsigned side_file = file == 0 ? 1 : file == 7 ? 6 : file + (r.chance(50) ? 1 : -1);
        place(opponent + PAWN, 8 * ep_rank + file);
        place(own + PAWN, 8 * ep_rank + side_file);
        b.flags |= Flags{1} << ((white ? EP_WHITE_SHIFT : EP_BLACK_SHIFT) + file);
        unsigned target = white ? 8 * (ep_rank + 1) + file : 8 * (ep_rank - 1) + file;
        if (r.chance(20)) place(r.below(12), target);  // the target square holds a piece
        if (r.chance(50)) place(own + KING, 8 * ep_rank + r.below(8));
        if (r.chance(50)) place(opponent + (r.chance(50) ? ROOK : QUEEN), 8 * ep_rank + r.below(8));
        if (r.chance(40)) place(opponent + BISHOP, r.below(64));
    }

    const unsigned extra = r.below(r.chance(20) ? 40 : 14);
    for (unsigned i = 0; i < extra; ++i) {
        unsigned kind = r.below(5);  // pawns, knights, bishops, rooks and queens
        unsigned side = r.chance(50) ? own : opponent;
        place(side + kind, random_square());  // pawns may land on rank 1 or 8
    }
    if (own_kings == 0) b.bitboards[own + KING] = 0;

    if (white) b.flags |= WHITE_TO_MOVE;
    b.flags |= r.word() & CASTLE_MASK;
    switch (r.below(6)) {
        case 0: b.flags |= Flags{1} << (5 + r.below(16)); break;                // either range
        case 1: b.flags |= (r.word() << 5) & EP_MASK; break;                    // several bits
        case 2: b.flags |= Flags{1} << ((white ? 5 : 13) + r.below(8)); break;  // matching range
        default: break;
    }
    return b;
}

void test_differential(const MoveGenerator& g) {
    Differential d(g);
    Random r(20240611);

    const std::vector<std::string> fens = start_fens();
    for (const std::string& fen : fens) {
        for (int game = 0; game < 100; ++game) {
            random_game(d, r, board_of(fen.c_str()), 160, fen.c_str());
        }
    }
    for (int i = 0; i < 30000; ++i) {
        Board b = random_position(r);
        random_game(d, r, b, r.chance(70) ? 1 : 12, "random position");
    }
    // Dense boards: every bitboard a random quarter of the squares, so most squares hold
    // several pieces and the candidate lists are long.
    for (int i = 0; i < 2000; ++i) {
        Board b;
        for (auto& bb : b.bitboards) bb = r.word() & r.word();
        if (r.chance(50))
            b.bitboards[r.chance(50) ? WHITE_KING : BLACK_KING] = Bitboard{1} << r.below(64);
        b.flags = r.word() & (WHITE_TO_MOVE | CASTLE_MASK | EP_MASK);
        random_game(d, r, b, 3, "dense board");
    }
    // Positions of real games disturbed afterwards: flags rewritten, a king taken away, a
    // piece dropped onto an occupied square.
    for (int i = 0; i < 4000; ++i) {
        Board b = board_of(fens[r.below(static_cast<unsigned>(fens.size()))].c_str());
        unsigned plies = r.below(30);
        for (unsigned p = 0; p < plies; ++p) {
            ChessMove moves[MAX_CANDIDATES];
            std::size_t n = g.legal_moves(b, moves);
            if (n == 0) break;
            b.push_move(moves[r.below(static_cast<unsigned>(n))]);
        }
        switch (r.below(5)) {
            case 0: b.flags = (b.flags & ~EP_MASK) | ((r.word() << 5) & EP_MASK); break;
            case 1: b.flags ^= r.word() & CASTLE_MASK; break;
            case 2: b.bitboards[r.chance(50) ? WHITE_KING : BLACK_KING] = 0; break;
            case 3: b.bitboards[r.below(12)] |= b.occupancy() & (Bitboard{1} << r.below(64)); break;
            default: b.bitboards[r.below(12)] |= Bitboard{1} << r.below(64); break;
        }
        random_game(d, r, b, 4, "disturbed game");
    }
    std::printf("differential: %ld positions, %ld ending in an error\n", d.positions(), d.errors());
    CHECK(d.positions() > 300000);
    CHECK(d.errors() > 0);
}

}  // namespace

void run_differential(const MoveGenerator& g) { test_differential(g); }

}  // namespace zelto::test
