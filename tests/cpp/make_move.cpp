// push_move and pop_move against a make-move written step by step from the rules, over random
// moves (any from, to and special code) on random boards, malformed ones included.
#include "board/make_move.hpp"

#include <random>

#include "check.hpp"
#include "literal_rules.hpp"

namespace zelto::test {

namespace {

// Moves that reach every branch: pawns to the last rank with each code, king moves from the
// e-file, rook moves from the corners, diagonal pawn moves onto empty squares, and any move.
ChessMove random_move(std::mt19937_64& rng, const Board& b) {
    auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    unsigned from = below(64), to = below(64);
    const Bitboard all = b.occupancy();
    if (all && below(4) != 0) {  // from an occupied square, most of the time
        Bitboard pick = all;
        for (unsigned k = below(static_cast<unsigned>(std::popcount(all))); k; --k) {
            pick &= pick - 1;
        }
        from = lsb(pick);
    }
    switch (below(5)) {
        case 0: to = (from & 56) == 0 ? from + 8 + below(3) - 1 : from - 8 + below(3) - 1; break;
        case 1: to = (from & 56) | (below(2) ? 2 : 6); break;       // castling-like
        case 2: to = below(2) ? (below(8) | 56) : below(8); break;  // a last rank
        default: break;
    }
    return ChessMove::make(from, to & 63, below(16));  // 8 to 15 have no text form
}

Board random_board(std::mt19937_64& rng) {
    Board b;
    const unsigned density = static_cast<unsigned>(rng() % 3);
    for (auto& bb : b.bitboards) {
        Bitboard w = rng() & rng() & rng();
        if (density == 0) w &= rng();
        if (density == 2) w |= rng() & rng();
        bb = w;
    }
    // Corners, kings on e1/e8 and pawns near the last ranks, often.
    if (rng() % 2) b.bitboards[WHITE_KING] |= square_bit(4);
    if (rng() % 2) b.bitboards[BLACK_KING] |= square_bit(60);
    if (rng() % 2) b.bitboards[WHITE_ROOK] |= 0x81;
    if (rng() % 2) b.bitboards[BLACK_ROOK] |= 0x8100000000000000;
    b.flags = rng() & USED_FLAGS;
    if (rng() % 8 == 0) b.flags |= rng() & ~USED_FLAGS;  // bits the board does not use
    return b;
}

void test_random_moves() {
    std::mt19937_64 rng(7);
    const std::string absent_fault = outcome_of([] { throw ChessError::absent(); });
    long applied = 0, absent = 0;
    for (int game = 0; game < 20000; ++game) {
        Board board = random_board(rng);
        std::vector<Board> before;
        const unsigned plies = 1 + static_cast<unsigned>(rng() % 6);
        for (unsigned ply = 0; ply < plies; ++ply) {
            const ChessMove move = random_move(rng, board);
            Literal expected;
            const bool has_mover = literal_push(board, move, expected);
            const Board saved = board;
            const std::string error = outcome_of([&] { board.push_move(move); });
            if (!has_mover) {
                ++absent;
                CHECK_EQ(error, absent_fault);
                CHECK(board.bitboards == saved.bitboards && board.flags == saved.flags);
                CHECK_EQ(board.move_history.size(), saved.move_history.size());
                continue;
            }
            ++applied;
            const std::string what = std::to_string(move.encoded) + " after " + std::to_string(ply);
            CHECK_MSG(error.empty(), what + " " + error);
            CHECK_MSG(board.bitboards == expected.bitboards, what);
            CHECK_MSG(board.flags == expected.flags, what + " " + show(board.flags));
            CHECK_MSG(board.move_history.back().changed_mask == expected.mask, what);
            CHECK_MSG(board.move_history.back().prev_flags == saved.flags, what);
            before.push_back(saved);
        }
        while (!before.empty()) {
            board.pop_move();
            const Board& want = before.back();
            CHECK(board.bitboards == want.bitboards && board.flags == want.flags);
            CHECK(board.bitboard_history == want.bitboard_history);
            CHECK_EQ(board.move_history.size(), want.move_history.size());
            before.pop_back();
        }
        CHECK_EQ(outcome_of([&] { board.pop_move(); }), absent_fault);
    }
    CHECK(applied > 50000);
    CHECK(absent > 1000);
}

}  // namespace

void run_make_move() { test_random_moves(); }

}  // namespace zelto::test
