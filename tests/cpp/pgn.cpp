// The PGN reader: the same games whatever the chunks the text comes in, its line ends and
// marks, the scan that finds the games without reading them, the training rows, and every
// allocation of a reading failing in turn.
#include <new>

#include "allocations.hpp"
#include "check.hpp"
#include "pgn/reader.hpp"
#include "pgn/rows.hpp"
#include "pgn/tags.hpp"
#include "pgn/text.hpp"

namespace zelto::test {

namespace {

class Collect final : public pgn::GameSink {
public:
    void game(const pgn::PgnGame& g) override {
        std::string line = std::to_string(g.first_line);
        line.append(":");
        for (const auto& h : g.headers)
            line.append(" [").append(h.name).append("=").append(h.value).append("]");
        for (ChessMove m : g.moves) line.append(" ").append(m.text());
        line.append(" ").append(g.result);
        for (const auto& e : g.errors) line.append(" {").append(e).append("}");
        games.push_back(line);
        ends.push_back(offset ? offset->offset() : 0);
    }
    std::vector<std::string> games;
    std::vector<std::uint64_t> ends;
    const pgn::PgnReader* offset = nullptr;
};

std::vector<std::string> read_in_chunks(const MoveGenerator& g, std::string_view text,
                                        std::size_t chunk) {
    pgn::PgnReader reader(g);
    Collect sink;
    for (std::size_t i = 0; i < text.size(); i += chunk) reader.feed(text.substr(i, chunk), sink);
    reader.finish(sink);
    return sink.games;
}

constexpr std::string_view TEXT =
    "\xEF\xBB\xBF% an escape line\r\n"
    "[Event \"One\"]\r\n"
    "[White \"A \\\"quoted\\\" name\"] [Black \"B\"]\r\n"
    "\r\n"
    "1. e4 {a comment\r\n"
    "\r\n"
    "over lines} e5 ; the rest of the line\r\n"
    "2. Nf3 (2. Nc3 Nf6 (2... Nc6)) Nc6 $1 3. Bb5!? a6 1-0\r\n"
    "\r\n"
    "[Event \"Two\"]\r"
    "[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]\r"
    "\r"
    "1. e4 Kd7 2. Qh5 e5 *\r"
    "\r"
    "1. d4 d5 2. c4 dxc4 1/2-1/2\n";

void test_chunks(const MoveGenerator& g) {
    const std::vector<std::string> whole = read_in_chunks(g, TEXT, TEXT.size());
    CHECK_EQ(whole.size(), std::size_t{3});
    if (whole.size() == 3) {
        CHECK_EQ(whole[0], std::string("2: [Event=One] [White=A \"quoted\" name] [Black=B] e2e4 "
                                       "e7e5 g1f3 b8c6 f1b5 a7a6 1-0"));
        CHECK_EQ(whole[1], std::string("10: [Event=Two] [FEN=4k3/8/8/8/8/8/4P3/4K3 w - - 0 1] "
                                       "e2e4 e8d7 * {line 13: illegal move 'Qh5' in "
                                       "8/3k4/8/8/4P3/8/8/4K3 w - -; the rest of the main "
                                       "line is passed over}"));
        CHECK_EQ(whole[2], std::string("15: d2d4 d7d5 c2c4 d5c4 1/2-1/2"));
    }
    // Every cut of the text, "\r\n" split in two included, gives the same games.
    for (std::size_t chunk = 1; chunk < 40; ++chunk) {
        CHECK_MSG(read_in_chunks(g, TEXT, chunk) == whole, "chunk " + std::to_string(chunk));
    }
}

void test_scan(const MoveGenerator& g) {
    // The scan finds the same games; the text cut where it says a game ends reads to the
    // same games in pieces.
    pgn::PgnReader scan(g, true);
    Collect ends;
    ends.offset = &scan;
    scan.feed(TEXT, ends);
    scan.finish(ends);
    CHECK_EQ(ends.games.size(), std::size_t{3});
    std::vector<std::string> pieces;
    std::uint64_t start = 0, line = 1;
    for (std::size_t i = 0; i < ends.ends.size(); ++i) {
        pgn::PgnReader reader(g, false, line);
        Collect sink;
        sink.offset = &reader;
        reader.feed(TEXT.substr(start, ends.ends[i] - start), sink);
        reader.finish(sink);
        pieces.insert(pieces.end(), sink.games.begin(), sink.games.end());
        line = reader.lines() + 1;
        start = ends.ends[i];
    }
    const std::vector<std::string> whole = read_in_chunks(g, TEXT, TEXT.size());
    CHECK(pieces == whole);
    for (std::size_t i = 0; i < pieces.size() && i < whole.size(); ++i) {
        CHECK_EQ(pieces[i], whole[i]);
    }
}

// The lines the games of `text` start on, as the scan finds them or as the reader reads them.
std::vector<std::uint64_t> first_lines(const MoveGenerator& g, std::string_view text, bool scan) {
    struct Lines final : pgn::GameSink {
        void game(const pgn::PgnGame& game) override { lines.push_back(game.first_line); }
        std::vector<std::uint64_t> lines;
    } sink;
    pgn::PgnReader reader(g, scan);
    reader.feed(text, sink);
    reader.finish(sink);
    return sink.lines;
}

void test_scan_comment_marks(const MoveGenerator& g) {
    // Where the comment marks fall decides whether a blank line ends a game; the scan, which
    // reads the marks sixteen bytes at a time, must agree with the reader, marks on either
    // side of a block's edge and in a line's tail included.
    const std::string padding(13, ' ');
    const std::string cases[] = {
        // A comment open across a blank line: one game.
        "1. e4 e5 2. Nf3 Nc6 {an open comment\n\nstill open} 3. Bb5 a6 *\n\n",
        // "{" after ";" opens nothing: the blank line ends the game.
        "1. e4 e5 2. Nf3 Nc6 ; a rest of the line { not a comment\n\n1. d4 *\n\n",
        // ";" inside a comment ends nothing, "}" outside one is nothing.
        "1. e4 } e5 {a ; inside, still open 2. Nf3\n\n} Nc6 *\n\n1. c4 *\n\n",
        // A comment closed and another opened on one line, many marks in one block.
        "1.e4{}{}{}{}{}{}{}{}e5{}{\n\n}2.Nf3 *\n\n1. d4 {x}{y}\n\n1. c4 *\n\n",
        // A comment's own line is only a comment, its close in the tail of a long line.
        "1. e4 {\n" + padding + padding + "}\n\n1. d4 *\n\n",
    };
    for (const std::string& text : cases) {
        for (std::size_t shift = 0; shift < 17; ++shift) {
            const std::string moved = std::string(shift, ' ') + text;
            CHECK_MSG(first_lines(g, moved, true) == first_lines(g, moved, false),
                      text + " shifted " + std::to_string(shift));
        }
    }
}

void test_rows() {
    // Packed planes hold the bits the plane cells hold, file a in each byte's high bit.
    const Board board =
        board_of("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -");
    PlaneCells cells;
    Board::fill_planes(board.bitboards, cells);
    std::uint8_t packed[pgn::PACKED_PLANE_BYTES];
    pgn::pack_planes(board.bitboards, packed);
    bool same = true;
    for (unsigned piece = 0; piece < PIECE_COUNT; ++piece) {
        for (unsigned square = 0; square < 64; ++square) {
            const unsigned byte = packed[piece * 8 + square / 8];
            same &= ((byte >> (7 - square % 8)) & 1) == cells[piece][square];
        }
    }
    CHECK(same);
    CHECK(pgn::rating(nullptr) == -1);
    const std::string ratings[] = {"2750", "", "?", "-5", "123456", "32768"};
    const std::int16_t expected[] = {2750, -1, -1, -1, -1, -1};
    for (std::size_t i = 0; i < 6; ++i) CHECK(pgn::rating(&ratings[i]) == expected[i]);
}

// Each allocation of a reading fails in turn: the reading throws std::bad_alloc and nothing
// else, and once enough are let through it reads the games it reads with memory to spare.
// (Under the sanitizers, a leak or a use of freed memory on any of those paths shows too.)
void test_failing_allocations(const MoveGenerator& g) {
    const std::string text =
        std::string(TEXT) +
        "\n[Event \"x\"] junk\n[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n\n1. e4 *\n"
        "\n[Variant \"Martian\"]\n\n1. e4 e5 (1... c5 2. Kx) 2. Qh5 Ke7 *";
    const std::vector<std::string> wanted = read_in_chunks(g, text, 7);
    long failures = 0;
    for (long allowed = 0; allowed < 100000; ++allowed) {
        pgn::PgnReader reader(g);
        Collect sink;
        sink.games.reserve(16);
        bool out_of_memory = false;
        allowed_allocations = allowed;
        try {
            for (std::size_t i = 0; i < text.size(); i += 7) {
                reader.feed(std::string_view(text).substr(i, 7), sink);
            }
            reader.finish(sink);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
        allowed_allocations = -1;
        if (!out_of_memory) {
            CHECK(sink.games == wanted);
            CHECK(failures > 20);
            return;
        }
        ++failures;
    }
    CHECK_MSG(false, "the reading never got through");
}

void test_tag_values() {
    // A backslash escapes a quote or a backslash; one before anything else, or at the end of
    // a value given on its own, stays.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a\\\"b", "a\"b"}, {"a\\\\b", "a\\b"}, {"a\\nb", "a\\nb"}, {"ab\\", "ab\\"}};
    std::string value;
    for (const auto& [raw, unescaped] : cases) {
        pgn::unescape_tag_value(raw, value);
        CHECK_EQ(value, std::string(unescaped));
    }
}

// White space in UTF-8, and the byte sequences next to it that are none, whole or cut short.
void test_blank_lines() {
    const std::pair<std::string_view, bool> lines[] = {
        {"", true},
        {" \t\x0b\x0c\r\x1c\x1f", true},
        {"\xc2\x85\xc2\xa0", true},
        {"\xe1\x9a\x80", true},
        {"\xe3\x80\x80", true},
        {"\xe2\x80\x80\xe2\x80\x8a", true},
        {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f", true},
        {"\xc2", false},
        {"\xc2\xa9", false},
        {"\xe1\x9a", false},
        {"\xe1\x9a\x81", false},
        {"\xe3\x80", false},
        {"\xe2\x80", false},
        {"\xe2\x80 ", false},
        {"\xe2\x80\x8b", false},
        {"\xe2\x80\xb0", false},
        {"\xe2\x81\xa0", false},
        {"\xe2\x84\x80", false},
        {"\x1b", false},
        {"\x20\xef\xbb\xbf", false},
    };
    for (const auto& [line, blank] : lines) {
        CHECK_MSG(pgn::is_blank(line) == blank, std::string(line));
    }
}

}  // namespace

void run_pgn(const MoveGenerator& g) {
    test_chunks(g);
    test_scan(g);
    test_scan_comment_marks(g);
    test_rows();
    test_failing_allocations(g);
    test_tag_values();
    test_blank_lines();
}

}  // namespace zelto::test
