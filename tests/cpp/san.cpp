// SAN written and read back on positions where the forms differ: disambiguation by file, by
// rank and by both, captures, en passant, promotions, castling, check and mate; and the texts
// the reader takes or refuses.
#include "notation/san.hpp"

#include "check.hpp"

namespace zelto::test {

namespace {

struct Position {
    Board board;
    ChessMove legal[MAX_CANDIDATES];
    std::size_t count;

    Position(const MoveGenerator& g, const char* fen) : board(board_of(fen)) {
        count = g.legal_moves(board, legal);
    }
    ChessMove find(const char* text) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (legal[i].text() == text) return legal[i];
        }
        return ChessMove(0);
    }
};

std::string san_of(const MoveGenerator& g, const Position& p, const char* move) {
    char out[SAN_TEXT_MAX];
    return std::string(out, write_san(p.board, g, p.legal, p.count, p.find(move), out));
}

// The outcome of reading `text`: the move's coordinate text, or the status's name.
std::string read(const Position& p, std::string_view text) {
    const SanMatch m = parse_san(p.board, p.legal, p.count, text);
    switch (m.status) {
        case SanStatus::found: return m.move.text();
        case SanStatus::malformed: return "malformed";
        case SanStatus::illegal: return "illegal";
        case SanStatus::ambiguous: {
            const std::string a = m.move.text(), b = m.other.text();
            return "ambiguous " + std::min(a, b) + " " + std::max(a, b);
        }
        case SanStatus::unnamed_promotion: return "unnamed " + m.move.text();
        case SanStatus::null_move: return "null";
    }
    return "?";
}

// Three white queens on a1, a3 and c1 reach b2; two knights reach d2; rooks on a1 and a5.
constexpr const char* CROWDED = "4k3/8/8/R7/8/Q7/8/Q1Q1K3 w - - 0 1";
constexpr const char* KNIGHTS = "4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1";
constexpr const char* PROMOTE = "r3k3/1P6/8/8/8/8/8/4K2R w K - 0 1";
constexpr const char* PASSANT = "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1";
constexpr const char* MATE = "6k1/5ppp/8/8/8/8/8/R3K3 w Q - 0 1";
// Black to move with both castlings and a pawn to promote; a white pawn behind a knight.
constexpr const char* BLACK = "r3k2r/8/8/8/8/8/p7/4K2R b Kkq - 0 1";
constexpr const char* BLOCKED = "4k3/8/8/8/8/4N3/4P3/R3K3 w Q - 0 1";

void test_written(const MoveGenerator& g) {
    const Position crowded(g, CROWDED), knights(g, KNIGHTS), promote(g, PROMOTE),
        passant(g, PASSANT), mate(g, MATE);
    const std::pair<const Position*, std::pair<const char*, const char*>> cases[] = {
        {&crowded, {"a1b2", "Qa1b2"}},  // a3 shares the file, c1 the rank
        {&crowded, {"a3b2", "Q3b2"}},   // a1 shares the file, c1 neither
        {&crowded, {"c1b2", "Qcb2"}},   // the file tells c1 apart
        {&crowded, {"a5a4", "Ra4"}},    //
        {&crowded, {"a1a2", "Q1a2"}},   // a3 also reaches a2, on the same file
        {&knights, {"b1d2", "Nbd2"}},   //
        {&knights, {"f3d2", "Nfd2"}},   //
        {&knights, {"f3e5", "Ne5"}},    //
        {&promote, {"b7a8q", "bxa8=Q+"}}, {&promote, {"b7b8n", "b8=N"}},  //
        {&promote, {"e1g1", "O-O"}},                                      //
        {&passant, {"e5d6", "exd6"}},                                     //
        {&mate, {"a1a8", "Ra8#"}},                                        //
        {&mate, {"e1c1", "O-O-O"}},                                       //
    };
    for (const auto& [position, move] : cases) {
        CHECK_EQ(san_of(g, *position, move.first), std::string(move.second));
        CHECK_EQ(read(*position, move.second), std::string(move.first));
    }
}

void test_read(const MoveGenerator& g) {
    const Position start(g, START_FEN), crowded(g, CROWDED), knights(g, KNIGHTS),
        promote(g, PROMOTE), black(g, BLACK), blocked(g, BLOCKED),
        rook(g, "4k3/8/8/8/8/8/8/K3R3 w - - 0 1");
    const std::pair<const Position*, std::pair<const char*, const char*>> cases[] = {
        {&start, {"e4", "e2e4"}},
        {&start, {"e4+", "e2e4"}},
        {&start, {"e4#", "e2e4"}},
        {&start, {"e2e4", "e2e4"}},
        {&start, {"e2-e4", "e2e4"}},
        {&start, {"xe4", "e2e4"}},
        {&start, {"Ng1f3", "g1f3"}},
        {&start, {"N1f3", "g1f3"}},
        {&start, {"Ngf3", "g1f3"}},
        {&start, {"g1f3", "g1f3"}},
        {&start, {"nf3", "malformed"}},
        {&start, {"Pe4", "malformed"}},
        {&start, {"e4!?", "malformed"}},
        {&start, {"e4 ", "malformed"}},
        {&start, {"", "malformed"}},
        {&start, {"Nf3+#", "malformed"}},
        {&start, {"O-O", "illegal"}},
        {&start, {"e5", "illegal"}},
        {&start, {"--", "null"}},
        {&start, {"Z0", "null"}},
        {&crowded, {"Qab2", "ambiguous a1b2 a3b2"}},
        {&crowded, {"Q1b2", "ambiguous a1b2 c1b2"}},
        {&knights, {"Nd2", "ambiguous b1d2 f3d2"}},
        {&promote, {"b8Q", "b7b8q"}},
        {&promote, {"b8=q", "b7b8q"}},
        {&promote, {"b8", "illegal"}},
        {&promote, {"b8=K", "illegal"}},
        {&promote, {"b7b8", "unnamed b7b8q"}},
        {&promote, {"bxa8R", "b7a8r"}},
        {&promote, {"0-0", "e1g1"}},
        {&promote, {"e1h1", "e1g1"}},
        {&promote, {"Kg1", "illegal"}},
        {&promote, {"O-O-O", "illegal"}},
        {&start, {"Nb", "malformed"}},
        {&start, {"e8=", "malformed"}},
        {&start, {"e8~", "malformed"}},
        {&start, {"e8\xff", "malformed"}},
        {&black, {"e8h8", "e8g8"}},
        {&black, {"e8a8", "e8c8"}},
        {&black, {"a2a1", "unnamed a2a1q"}},
        {&black, {"a2a1n", "a2a1n"}},
        {&black, {"a1=Q", "a2a1q"}},
        {&blocked, {"a1e1", "illegal"}},  // no castling: the rook is on a1, not the king
        {&blocked, {"e1a1", "e1c1"}},
        {&blocked, {"e2e4", "illegal"}},
        {&rook, {"e1h1", "e1h1"}},  // a rook, not a king, on e1
    };
    for (const auto& [position, text] : cases) {
        CHECK_EQ(read(*position, text.first), std::string(text.second));
    }
    CHECK_EQ(std::string(without_annotation("Nf3!?")), std::string("Nf3"));
    CHECK_EQ(std::string(without_annotation("e4??")), std::string("e4"));
    CHECK_EQ(std::string(without_annotation("!")), std::string("!"));
}

// Over random games from crowded positions, the quick reader finds what parse_san finds for
// every legal move's SAN, with the move's special code, and declines the rest.
void test_quick(const MoveGenerator& g) {
    const char* starts[] = {
        START_FEN, CROWDED, KNIGHTS,
        PROMOTE,   PASSANT, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"};
    std::uint64_t state = 7;
    long quick = 0, total = 0;
    for (int game = 0; game < 60; ++game) {
        Board board = board_of(starts[game % 6]);
        for (int ply = 0; ply < 120; ++ply) {
            ChessMove legal[MAX_CANDIDATES];
            const std::size_t count = g.legal_moves(board, legal);
            if (count == 0) break;
            for (std::size_t k = 0; k < count; ++k) {
                char san[SAN_TEXT_MAX];
                const std::size_t n = write_san(board, g, legal, count, legal[k], san);
                ChessMove found;
                ++total;
                if (quick_san(board, g, {san, n}, found)) {
                    ++quick;
                    CHECK_MSG(found == legal[k], std::string(san, n));
                }
            }
            state = state * 6364136223846793005 + 1442695040888963407;
            board.push_move(legal[(state >> 33) % count]);
        }
    }
    // Castling, en passant and fully named moves aside, nearly every move is found quickly.
    CHECK_MSG(quick * 10 > total * 9, std::to_string(quick) + " of " + std::to_string(total));
}

// The quick reader declines what it cannot settle, and what no legal move matches; parse_san
// then answers. SAN gives no check to a side without a king.
void test_quick_declines(const MoveGenerator& g) {
    const std::pair<const char*, const char*> declined[] = {
        {START_FEN, "e2e4"},   // both squares
        {START_FEN, "Nf3=Q"},  // a piece that promotes
        {START_FEN, "axc3"},   // a pawn taking two files away
        {BLOCKED, "e4"},       // over the knight
        {BLOCKED, "h1"},       // white pawns never move to the first rank
        {BLACK, "d8"},         // nor black ones to the eighth
        {PROMOTE, "b8=K"},     //
        {PROMOTE, "b8"},       //
    };
    for (const auto& [fen, text] : declined) {
        Board board = board_of(fen);
        ChessMove move;
        CHECK_MSG(!quick_san(board, g, text, move), text);
        CHECK_MSG(same_board(board, board_of(fen)), text);
    }
    // Without the mover's king no move is safe (the move list refuses such a board).
    Board kingless = board_of("4k3/8/8/8/8/8/8/R7 w - - 0 1");
    ChessMove move;
    CHECK(!quick_san(kingless, g, "Ra8", move));
    Position no_black_king(g, "8/8/8/8/8/8/8/R3K3 w - - 0 1");
    CHECK_EQ(san_of(g, no_black_king, "a1a8"), std::string("Ra8"));
}

}  // namespace

void run_san(const MoveGenerator& g) {
    test_written(g);
    test_read(g);
    test_quick(g);
    test_quick_declines(g);
}

}  // namespace zelto::test
