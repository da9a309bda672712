// The two FEN writers, the byte-shuffle one and the portable one that every processor without
// SSSE3 and every other build runs, against each other on random records, malformed ones
// (squares with two pieces, flags with unused bits) included.
#include <random>

#include "check.hpp"

namespace zelto::test {

namespace {

void test_writers_agree() {
    std::mt19937_64 rng(11);
    Board start = board_of(START_FEN);
    const std::vector<std::string> texts = fen_by_each_writer(start);
    CHECK(!texts.empty());
    for (const std::string& text : texts) CHECK_EQ(text, std::string(START_FEN));
    // Two pieces on a square show the lower index; the en-passant square is the lowest file's.
    Board shared = board_of("8/8/8/8/8/8/8/8 b Qk -");
    shared.bitboards[WHITE_KNIGHT] = shared.bitboards[BLACK_QUEEN] = bits({"a1", "h8"});
    shared.flags |= Flags{1} << (EP_BLACK_SHIFT + 6) | Flags{1} << (EP_BLACK_SHIFT + 2);
    for (const std::string& text : fen_by_each_writer(shared)) {
        CHECK_EQ(text, std::string("7N/8/8/8/8/8/8/N7 b Qk c3"));
    }
    long differ = 0;
    for (int i = 0; i < 20000; ++i) {
        Board b;
        for (auto& bb : b.bitboards) bb = rng() & rng() & (i % 2 ? rng() : ~Bitboard{0});
        b.flags = rng();
        const std::vector<std::string> both = fen_by_each_writer(b);
        for (const std::string& text : both) {
            if (text != both[0] || text.size() > FEN_TEXT_MAX) ++differ;
        }
    }
    CHECK(differ == 0);
}

}  // namespace

void run_fen_write() { test_writers_agree(); }

}  // namespace zelto::test
