// push_move and pop_move against a make-move written step by step from the rules, over random
// moves (any from, to and special code) on random boards, malformed ones included.
#include "board/make_move.hpp"

#include <random>

#include "check.hpp"

namespace zelto::test {

namespace {

struct Literal {
    PieceBoards bitboards;
    Flags flags;
    unsigned mask;
};

// The rules read literally: no tables, no unions, one bitboard at a time in index order.
// Returns false when no piece stands on the from square.
bool literal_push(const Board& b, ChessMove move, Literal& out) {
    const unsigned from = move.from(), to = move.to(), special = move.special();
    const Bitboard from_bit = Bitboard{1} << from, to_bit = Bitboard{1} << to;
    const Flags old_flags = b.flags;
    out.bitboards = b.bitboards;
    PieceBoards& bb = out.bitboards;

    int mover = -1;
    for (int i = 0; i < 12; ++i) {
        if (bb[i] & from_bit) {
            mover = i;
            break;
        }
    }
    if (mover < 0) return false;
    const bool white = mover < 6;
    const bool pawn = mover == 0 || mover == 6;

    int captured = -1;
    bool en_passant = false;
    for (int i = white ? 6 : 0; i < (white ? 12 : 6); ++i) {
        if (bb[i] & to_bit) {
            captured = i;
            break;
        }
    }
    if (captured < 0 && pawn && (to & 7) != (from & 7)) {
        en_passant = true;
        captured = white ? 6 : 0;
    }
    int promoted = -1;
    if (pawn && (to >> 3 == 0 || to >> 3 == 7) && special >= 4) {
        promoted = static_cast<int>(special) + mover - 3;
    }
    int rook = -1;
    if ((mover == 5 || mover == 11) && (from & 7) == 4 && (to & 3) == 2) rook = mover - 2;

    out.mask = 1u << mover;
    for (int piece : {captured, rook, promoted}) {
        if (piece >= 0) out.mask |= 1u << piece;
    }

    bb[mover] = (bb[mover] & ~from_bit) | to_bit;
    if (captured >= 0) bb[captured] &= ~to_bit;
    if (en_passant) {
        if (old_flags & 1) {
            bb[6] &= ~(Bitboard{1} << ((to - 8) & 63));
        } else {
            bb[0] &= ~(Bitboard{1} << ((to + 8) & 63));
        }
    }
    if (rook >= 0) {
        const unsigned home = (old_flags & 1) ? 0 : 56;
        const bool king_side = (to & 7) == 6;
        const Bitboard rook_from = Bitboard{1} << (home + (king_side ? 7 : 0));
        const Bitboard rook_to = Bitboard{1} << (home + (king_side ? 5 : 3));
        if (bb[rook] & rook_from) bb[rook] = (bb[rook] & ~rook_from) | rook_to;
    }
    if (promoted >= 0) {
        bb[mover] &= ~to_bit;
        bb[promoted] |= to_bit;
    }

    Flags next = old_flags & 0xFFFFFFFFFFE0001F;
    if (mover == 0 && (to >> 3) == (from >> 3) + 2) next |= Flags{1} << (13 + (to & 7));
    if (mover == 6 && (from >> 3) == (to >> 3) + 2) next |= Flags{1} << (5 + (to & 7));
    if (old_flags & 1) {
        if (mover == 5) next &= ~Flags{6};
        if (mover == 3 && from == 7) next &= ~Flags{2};
        if (mover == 3 && from == 0) next &= ~Flags{4};
    } else {
        if (mover == 11) next &= ~Flags{24};
        if (mover == 9 && from == 63) next &= ~Flags{8};
        if (mover == 9 && from == 56) next &= ~Flags{16};
    }
    if (captured == 3 && to == 0) next &= ~Flags{4};
    if (captured == 3 && to == 7) next &= ~Flags{2};
    if (captured == 9 && to == 56) next &= ~Flags{16};
    if (captured == 9 && to == 63) next &= ~Flags{8};
    out.flags = next ^ 1;
    return true;
}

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
    return ChessMove::make(from, to & 63, below(8));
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
