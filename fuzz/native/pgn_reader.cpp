// Fuzz target: any bytes as PGN text, into the streaming reader (libFuzzer's entry point, no
// Python). Run with fuzz/native/run.py.
//
// The text is fed in chunks cut where the input's first bytes say, and must give the games
// one feed gives; the scan that finds games without reading them must find as many, starting
// on the same lines; every game's main line must replay legally from its start position; its
// training rows must be made without a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.hpp"
#include "pgn/reader.hpp"
#include "pgn/rows.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "pgn_reader check failed: %s -- %s\n", what, detail.c_str());
    std::abort();
}

struct Summary {
    std::uint64_t line;
    std::vector<zelto::ChessMove> moves;
    std::string result;
    std::size_t errors, headers;
    bool operator==(const Summary&) const = default;
};

class Collect final : public zelto::pgn::GameSink {
public:
    explicit Collect(const zelto::MoveGenerator& g) : generator(g) {}
    void game(const zelto::pgn::PgnGame& game) override {
        games.push_back(
            {game.first_line, game.moves, game.result, game.errors.size(), game.headers.size()});
        if (!rows) return;
        // The main line is legal from the start position, move by move.
        zelto::Board board = game.start;
        zelto::ChessMove legal[zelto::MAX_CANDIDATES];
        for (zelto::ChessMove move : game.moves) {
            const std::size_t count = generator.legal_moves(board, legal);
            bool found = false;
            for (std::size_t i = 0; i < count; ++i) found |= legal[i] == move;
            if (!found) fail("a main-line move is not legal", move.text());
            board.push_move(move);
        }
        zelto::pgn::append_rows(game, static_cast<std::int64_t>(games.size()), {}, scratch, table,
                                counts);
    }
    const zelto::MoveGenerator& generator;
    std::vector<Summary> games;
    bool rows = true;
    zelto::Board scratch;
    zelto::pgn::Rows table;
    zelto::pgn::RowCounts counts;
};

using zelto::fuzz::generator;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t step = 1 + data[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    zelto::pgn::PgnReader whole(generator());
    Collect one(generator());
    whole.feed(text, one);
    whole.finish(one);

    zelto::pgn::PgnReader chunked(generator());
    Collect many(generator());
    many.rows = false;
    for (std::size_t i = 0; i < text.size(); i += step) chunked.feed(text.substr(i, step), many);
    chunked.finish(many);
    if (!(many.games == one.games)) fail("chunks change the games", std::to_string(step));

    zelto::pgn::PgnReader scan(generator(), true);
    Collect found(generator());
    found.rows = false;
    scan.feed(text, found);
    scan.finish(found);
    if (found.games.size() != one.games.size()) {
        fail("the scan finds another number of games",
             std::to_string(found.games.size()) + " != " + std::to_string(one.games.size()));
    }
    for (std::size_t i = 0; i < one.games.size(); ++i) {
        if (found.games[i].line != one.games[i].line) fail("a game starts elsewhere", "");
    }
    return 0;
}
