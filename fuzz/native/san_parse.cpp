// Fuzz target: SAN text read in positions reached by moves the input picks (libFuzzer's entry
// point, no Python). Run with fuzz/native/run.py.
//
// The input's first byte picks a start position, the next bytes pick legal moves to play
// (one byte a move, until a 0xFF byte), and the rest is read as SAN. A found move must be
// legal, and the quick reader must find only what the move-list reader finds; every legal
// move's SAN must read back to that move, on both; reading must never throw.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.hpp"
#include "notation/san.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "san_parse check failed: %s -- %s\n", what, detail.c_str());
    std::abort();
}

constexpr const char* STARTS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
    "7k/8/8/1Q1Q4/8/1Q1Q4/8/K7 w - -",
    "1k6/8/8/3N1N2/2N3N1/8/2N1N3/K7 w - -",
    "r3k2r/pPpp1ppp/8/3Pp3/8/8/P1PPPPPP/R3K2R w KQkq e6",
    "1r2k3/P1P5/8/8/8/8/p1p5/1R2K3 b - -",
};

using zelto::fuzz::generator;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    zelto::Board board = zelto::Board::from_fen(STARTS[data[0] % std::size(STARTS)]);
    zelto::ChessMove legal[zelto::MAX_CANDIDATES];
    std::size_t count = generator().legal_moves(board, legal);
    std::size_t i = 1;
    for (; i < size && data[i] != 0xFF && count > 0; ++i) {
        board.push_move(legal[data[i] % count]);
        count = generator().legal_moves(board, legal);
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + i, size - i);
    const zelto::SanMatch match = zelto::parse_san(board, legal, count, text);
    if (match.status == zelto::SanStatus::found || match.status == zelto::SanStatus::ambiguous ||
        match.status == zelto::SanStatus::unnamed_promotion) {
        bool found = false;
        for (std::size_t k = 0; k < count; ++k) found |= legal[k] == match.move;
        if (!found) fail("a move read is not legal", match.move.text());
    }
    zelto::ChessMove quick;
    if (zelto::quick_san(board, generator(), text, quick) &&
        (match.status != zelto::SanStatus::found || match.move != quick)) {
        fail("the quick reader finds another move", quick.text());
    }
    for (std::size_t k = 0; k < count; ++k) {
        char san[zelto::SAN_TEXT_MAX];
        const std::size_t n = zelto::write_san(board, generator(), legal, count, legal[k], san);
        const zelto::SanMatch back = zelto::parse_san(board, legal, count, {san, n});
        if (back.status != zelto::SanStatus::found || back.move != legal[k]) {
            fail("SAN does not read back", std::string(san, n) + " for " + legal[k].text());
        }
        if (zelto::quick_san(board, generator(), {san, n}, quick) && quick != legal[k]) {
            fail("the quick reader reads SAN back to another move", std::string(san, n));
        }
    }
    return 0;
}
