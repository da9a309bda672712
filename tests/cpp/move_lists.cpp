// Exact move lists in their fixed order, and perft counts of the perft table.
#include "check.hpp"

namespace zelto::test {

namespace {
// ---------------------------------------------------------------------------------------
// Legal move list: exact lists and the fast filter against make/test/unmake

std::vector<std::string> legal_texts(const MoveGenerator& g, Board& b) {
    ChessMove moves[MAX_CANDIDATES];
    std::size_t n = g.legal_moves(b, moves);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(moves[i].text());
    return out;
}

void test_exact_lists(const MoveGenerator& g) {
    using List = std::vector<std::string>;
    Board start = board_of(START_FEN);
    CHECK(legal_texts(g, start) ==
          List({"b1c3", "b1a3", "g1h3", "g1f3", "a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4",
                "d2d3", "d2d4", "e2e3", "e2e4", "f2f3", "f2f4", "g2g3", "g2g4", "h2h3", "h2h4"}));
    Board castles = board_of("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -");
    CHECK(legal_texts(g, castles) ==
          List({"e1e2", "e1f1", "e1d1", "e1f2", "e1d2", "e1g1", "e1c1", "a1b1", "a1c1",
                "a1d1", "a1a2", "a1a3", "a1a4", "a1a5", "a1a6", "a1a7", "a1a8", "h1f1",
                "h1g1", "h1h2", "h1h3", "h1h4", "h1h5", "h1h6", "h1h7", "h1h8"}));
    Board kings = board_of("8/8/8/4k3/8/4K3/8/8 w - -");
    CHECK(legal_texts(g, kings) == List({"e3e2", "e3f3", "e3d3", "e3d2", "e3f2"}));
    Board promotion = board_of("8/P7/8/8/8/8/8/k6K w - -");
    CHECK(legal_texts(g, promotion) ==
          List({"h1h2", "h1g1", "h1g2", "a7a8n", "a7a8b", "a7a8r", "a7a8q"}));

    // The generator's castling moves carry code 3, en passant code 1, double steps code 2.
    ChessMove moves[MAX_CANDIDATES];
    std::size_t n = g.legal_moves(castles, moves);
    CHECK(n == 26 && moves[5].encoded == 0x3184 && moves[6].encoded == 0x3084);
    Board black = board_of("r3k2r/8/8/8/8/8/8/R3K2R b KQkq -");
    n = g.legal_moves(black, moves);
    CHECK(n == 26 && moves[5].encoded == 0x3FBC && moves[6].encoded == 0x3EBC);
    Board ep = board_of("rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3");
    n = g.legal_moves(ep, moves);
    CHECK(n == 30 && moves[0].text() == "e8d7");
    std::size_t first_pawn = 0;
    while (first_pawn < n && moves[first_pawn].from() != sq("d4")) ++first_pawn;
    CHECK(first_pawn + 1 < n &&
          moves[first_pawn] == ChessMove::make(sq("d4"), sq("e3"), SPECIAL_EN_PASSANT) &&
          moves[first_pawn + 1] == ChessMove::make(sq("d4"), sq("d3"), SPECIAL_NONE));
    n = g.legal_moves(start, moves);
    CHECK(n == 20 && moves[5] == ChessMove::make(sq("a2"), sq("a4"), SPECIAL_DOUBLE_PUSH));
}

// Leaves of the legal move tree, counted with the make/test/unmake filter only.
std::uint64_t slow_perft(const MoveGenerator& g, Board& board, unsigned depth) {
    ChessMove moves[MAX_CANDIDATES];
    std::size_t n = g.filter_by_making(board, moves, g.candidate_moves(board, moves));
    if (depth == 1) return n;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        board.push_move(moves[i]);
        total += slow_perft(g, board, depth - 1);
        board.pop_move();
    }
    return total;
}

// Every position of the perft table: the literal filter to 100 thousand leaves, the listing
// and the counting perft to two million.
void test_perft(const MoveGenerator& g) {
    const std::vector<PerftCase> cases = perft_cases();
    CHECK(cases.size() >= 6);
    for (const PerftCase& c : cases) {
        for (unsigned depth = 1; depth <= c.nodes.size(); ++depth) {
            const std::uint64_t expected = c.nodes[depth - 1];
            if (expected > 2000000) break;
            Board b = board_of(c.fen.c_str());
            const std::string fen = b.fen();
            std::uint64_t slow = expected, listed = 0, counted = 0;
            if (expected <= 100000) {
                CHECK_EQ(outcome_of([&] { slow = slow_perft(g, b, depth); }), std::string());
            }
            CHECK_EQ(outcome_of([&] { listed = g.listing_perft(b, depth); }), std::string());
            CHECK_EQ(outcome_of([&] { counted = g.perft(b, depth); }), std::string());
            const std::string where = c.name + " depth " + std::to_string(depth);
            CHECK_MSG(slow == expected && listed == expected && counted == expected, where);
            CHECK(b.fen() == fen && b.move_history.empty());
        }
    }
}

// Depth 0 counts the position itself. A king that can be taken (the side not to move in
// check, on a malformed board) leaves the next ply without one, and the perfts fail there as
// the listing does, with the board as it was.
void test_perft_edges(const MoveGenerator& g) {
    Board start = board_of(START_FEN);
    CHECK(g.perft(start, 0) == 1 && g.listing_perft(start, 0) == 1);
    const Board king_en_prise = board_of("4k3/8/8/8/8/8/p3R3/4K3 w - -");
    for (bool listing : {false, true}) {
        Board b = king_en_prise;
        const std::string error =
            outcome_of([&] { listing ? g.listing_perft(b, 2) : g.perft(b, 2); });
        CHECK_EQ(error, fault("Index out of range: square 64"));
        CHECK(same_board(b, king_en_prise));
    }
}

}  // namespace

void run_move_lists(const MoveGenerator& g) {
    test_exact_lists(g);
    test_perft(g);
    test_perft_edges(g);
}

}  // namespace zelto::test
