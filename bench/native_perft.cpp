// Native perft of the chess core, with no Python: nodes and nodes per second.
//   native_perft [--counting] [--copy N] [depth] [fen...]
// The default, listing, generates the full legal move list at the last ply and adds its size,
// as other engines' perft commands do; --counting counts the last ply in bulk instead.
// --copy N runs the N-th copy of the listing functions (0 portable, 1 popcnt, 2 x86-64-v3,
// 3 x86-64-v3 with the gather kernels) instead of the one chosen at load, if the processor
// has it. The copy that ran is printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "board/position.hpp"
#include "movegen/move_generator.hpp"

int main(int argc, char** argv) {
    int arg = 1;
    bool counting = false;
    if (arg < argc && std::strcmp(argv[arg], "--counting") == 0) {
        counting = true;
        ++arg;
    }
    if (arg + 1 < argc && std::strcmp(argv[arg], "--copy") == 0) {
        const int copy = std::atoi(argv[arg + 1]);
        if (copy < 0 || copy >= static_cast<int>(std::size(zelto::ISAS)) ||
            !zelto::MoveGenerator::select_listing_isa(zelto::ISAS[copy])) {
            std::fprintf(stderr, "error: copy %s is not available here\n", argv[arg + 1]);
            return 1;
        }
        arg += 2;
    }
    unsigned depth = arg < argc ? static_cast<unsigned>(std::atoi(argv[arg++])) : 5;
    std::string fen = zelto::START_FEN;
    if (arg < argc) {
        fen.clear();
        for (int i = arg; i < argc; ++i) {
            if (i > arg) fen += ' ';
            fen += argv[i];
        }
    }
    try {
        zelto::Board board = zelto::Board::from_fen(fen);
        zelto::MoveGenerator generator;
        auto start = std::chrono::steady_clock::now();
        std::uint64_t nodes =
            counting ? generator.perft(board, depth) : generator.listing_perft(board, depth);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("mode %s\n", counting ? "counting" : "listing");
        std::printf("copy %s\n", zelto::isa_name(zelto::MoveGenerator::listing_isa()));
        std::printf("depth %u nodes %llu time %.3f s nps %.0f\n", depth,
                    static_cast<unsigned long long>(nodes), seconds, nodes / seconds);
    } catch (const zelto::ChessError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
