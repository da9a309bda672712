// Fuzz target: any bytes as PGN text, into the streaming reader (libFuzzer's entry point, no
// Python). Run with fuzz/native/run.py.
//
// The text is fed in chunks cut where the input's first bytes say, and must give the games
// one feed gives; the scan that finds games without reading them must find as many, starting
// on the same lines; every game's main line must replay legally from its start position; its
// training rows must be made without a fault. The splitter, fed in the same pieces, must cut
// the text into chunks that tile it, each of the games asked for but the last, whose texts are
// the text's own and each of which, scanned alone from its first line, holds its games on the
// lines the whole text has them on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.hpp"
#include "pgn/reader.hpp"
#include "pgn/rows.hpp"
#include "pgn/splitter.hpp"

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

struct Piece {
    std::uint64_t offset, size, games, first_line;
    std::string text;
    bool operator==(const Piece&) const = default;
};

// The chunks the splitter has completed, taken off it.
void take(zelto::pgn::PgnSplitter& splitter, std::vector<Piece>& pieces) {
    for (const zelto::pgn::Chunk& c : splitter.chunks()) {
        pieces.push_back({c.offset, c.size, c.games, c.first_line, std::string(c.text)});
    }
    splitter.take();
}

using zelto::fuzz::generator;

// The splitter's chunks of `text`, fed `step` bytes at a time, checked against the games of
// the whole text.
void check_chunks(std::string_view text, std::size_t step, std::uint64_t per_chunk,
                  const std::vector<Summary>& games) {
    zelto::pgn::PgnSplitter kept(generator(), per_chunk, true);
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < text.size(); i += step) {
        kept.feed(text.substr(i, step));
        take(kept, pieces);
    }
    kept.finish();
    take(kept, pieces);
    if (kept.games() != games.size()) fail("the splitter finds another number of games", "");

    zelto::pgn::PgnSplitter bare(generator(), per_chunk, false);
    std::vector<Piece> bare_pieces;
    bare.feed(text);
    take(bare, bare_pieces);
    bare.finish();
    take(bare, bare_pieces);

    std::uint64_t offset = 0;
    std::size_t first_game = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& piece = pieces[k];
        const std::string where = "chunk " + std::to_string(k);
        if (piece.offset != offset) fail("the chunks leave a gap or overlap", where);
        const bool last = k + 1 == pieces.size();
        if (piece.games == 0 || piece.games > per_chunk || (!last && piece.games != per_chunk)) {
            fail("a chunk holds the wrong number of games", where);
        }
        if (piece.text != text.substr(piece.offset, piece.size)) {
            fail("a chunk's text is not the text's own", where);
        }
        Piece without = piece;
        without.text.clear();
        if (k >= bare_pieces.size() || !(bare_pieces[k] == without)) {
            fail("the chunks change without their texts or with the pieces fed", where);
        }
        // Scanned alone from its first line, the chunk holds its games where the text does.
        zelto::pgn::PgnReader alone(generator(), true, piece.first_line);
        Collect found(generator());
        found.rows = false;
        alone.feed(piece.text, found);
        alone.finish(found);
        if (found.games.size() != piece.games) fail("a chunk scanned alone has other games", where);
        for (std::size_t g = 0; g < found.games.size(); ++g) {
            if (found.games[g].line != games[first_game + g].line) {
                fail("a chunk scanned alone puts a game on another line", where);
            }
        }
        offset += piece.size;
        first_game += piece.games;
    }
    if (bare_pieces.size() != pieces.size()) fail("the chunks change without their texts", "");
    if (first_game != games.size()) fail("the chunks do not hold every game", "");
}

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

    // The first byte's top bits choose the games per chunk, 1 to 4.
    check_chunks(text, step, 1 + (data[0] >> 6), one.games);
    return 0;
}
