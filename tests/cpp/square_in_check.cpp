// The attack test on a square, both colours, every piece kind, and the missing king.
#include <random>

#include "check.hpp"

namespace zelto::test {

namespace {
// ---------------------------------------------------------------------------------------
// The attack test

void test_square_in_check(const MoveGenerator& g) {
    Board start = board_of(START_FEN);
    CHECK(!g.square_in_check(start, sq("e1"), 1));
    CHECK(!g.square_in_check(start, sq("e8"), 0));
    CHECK(g.square_in_check(start, sq("f3"), 0));
    CHECK(g.square_in_check(start, sq("f6"), 1));

    struct Case {
        const char* fen;
        const char* square;
        unsigned side;
        bool attacked;
    };
    const Case cases[] = {
        {"8/8/8/8/8/8/7n/8 w - -", "a1", 1, false},  // h2 is a wrapped +15 step from a1
        {"8/8/8/8/8/1n6/8/8 w - -", "a1", 1, true},
        {"8/8/8/8/4P3/8/8/8 w - -", "d5", 0, true},
        {"8/8/8/8/4P3/8/8/8 w - -", "f5", 0, true},
        {"8/8/4P3/8/8/8/8/8 w - -", "d5", 0, false},
        {"8/8/4P3/8/8/8/8/8 w - -", "f5", 0, false},
        {"8/8/8/8/4P3/8/8/8 w - -", "d5", 1, false},  // white pieces do not attack for white
        {"8/8/p7/8/8/8/8/8 w - -", "h4", 1, false},   // a6 is a wrapped +9 step from h4
        {"8/8/8/6p1/8/8/8/8 w - -", "h4", 1, true},
        {"8/8/8/8/8/8/p7/8 w - -", "b1", 1, true},
        {"8/8/8/8/8/8/P7/8 w - -", "b1", 0, false},  // white pawns capture upwards
        {"4r3/8/8/8/8/8/8/8 w - -", "e1", 1, true},
        {"4r3/8/8/4P3/8/8/8/8 w - -", "e1", 1, false},
        {"4r3/8/8/8/4p3/8/8/8 w - -", "e1", 1, false},
        {"4r3/8/8/8/8/8/8/8 w - -", "d1", 1, false},
        {"4r3/8/8/8/8/8/8/8 w - -", "f7", 1, false},  // rooks do not attack diagonally
        {"8/8/8/8/8/8/8/b7 w - -", "h8", 1, true},
        {"8/8/8/8/8/8/8/b7 w - -", "a8", 1, false},  // bishops do not attack orthogonally
        {"8/8/8/3q4/8/8/8/8 w - -", "d1", 1, true},
        {"8/8/8/3q4/8/8/8/8 w - -", "a5", 1, true},
        {"8/8/8/3q4/8/8/8/8 w - -", "h1", 1, true},
        {"8/8/8/3q4/8/8/8/8 w - -", "e3", 1, false},
        {"8/8/8/3Q4/8/8/8/8 w - -", "a8", 2, true},  // any side other than 1 means black
        {"8/8/8/4k3/8/4K3/8/8 w - -", "e4", 1, true},
        {"8/8/8/4k3/8/4K3/8/8 w - -", "d4", 1, true},
        {"8/8/8/4k3/8/4K3/8/8 w - -", "f4", 1, true},
        {"8/8/8/4k3/8/4K3/8/8 w - -", "d3", 1, false},
        {"8/8/8/4k3/8/4K3/8/8 w - -", "e4", 0, true},
        {"7k/8/8/8/8/8/8/K7 w - -", "h1", 1, false},  // a king's -1 step does not wrap
        {"8/8/8/8/8/8/8/7k w - -", "a2", 1, false},
    };
    for (const Case& c : cases) {
        Board b = board_of(c.fen);
        CHECK_MSG(g.square_in_check(b, sq(c.square), c.side) == c.attacked,
                  std::string(c.fen) + " " + c.square);
    }

    // The piece on the tested square, of either colour, never changes the answer.
    std::mt19937_64 rng(11);
    std::size_t changed = 0;
    for (int i = 0; i < 3000; ++i) {
        Board b;
        for (auto& bb : b.bitboards) bb = rng() & rng() & rng();
        unsigned s = static_cast<unsigned>(rng() % 64);
        unsigned side = static_cast<unsigned>(rng() % 2);
        for (auto& bb : b.bitboards) bb &= ~square_bit(s);
        bool empty = g.square_in_check(b, s, side);
        for (unsigned piece = 0; piece < PIECE_COUNT; ++piece) {
            Board occupied = b;
            occupied.bitboards[piece] |= square_bit(s);
            if (g.square_in_check(occupied, s, side) != empty) ++changed;
        }
    }
    CHECK_EQ(changed, std::size_t{0});

    // Square 64 stands for a missing king: knights on b7 or c8, or a white pawn on b8, still
    // answer, anything else is a fault.
    const std::string out_of_range = "fault: Index out of range: square 64";
    const Case beyond[] = {
        {"8/1n6/8/8/8/8/8/8 w - -", "", 1, true}, {"2n5/8/8/8/8/8/8/8 w - -", "", 1, true},
        {"8/1N6/8/8/8/8/8/8 w - -", "", 0, true}, {"2N5/8/8/8/8/8/8/8 w - -", "", 0, true},
        {"1P6/8/8/8/8/8/8/8 w - -", "", 0, true},
    };
    for (const Case& c : beyond) {
        Board b = board_of(c.fen);
        CHECK_MSG(g.square_in_check(b, NO_SQUARE, c.side), c.fen);
    }
    const Case faulting[] = {
        {"1p6/8/8/8/8/8/8/8 w - -", "", 1, false},  // black pawns step upwards from 64
        {"1p6/8/8/8/8/8/8/8 w - -", "", 0, false},
        {"1N6/8/8/8/8/8/8/8 w - -", "", 0, false},   // b8 is not a knight step from 64
        {"8/1N6/8/8/8/8/8/8 w - -", "", 1, false},   // white knights do not attack for white
        {"8/6n1/7n/8/8/8/8/8 w - -", "", 1, false},  // g7 and h6 wrap from 64
        {"k6q/8/8/8/8/8/8/8 w - -", "", 1, false},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - -", "", 1, false},
    };
    for (const Case& c : faulting) {
        Board b = board_of(c.fen);
        CHECK_EQ(outcome_of([&] { g.square_in_check(b, NO_SQUARE, c.side); }), out_of_range);
    }
}

}  // namespace

void run_square_in_check(const MoveGenerator& g) { test_square_in_check(g); }

}  // namespace zelto::test
