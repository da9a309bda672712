// Native perft of the chess core, with no Python: nodes and nodes per second.
//   native_perft [depth] [fen...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/mod.hpp"
#include "move_generator/mod.hpp"

int main(int argc, char** argv) {
    unsigned depth = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 5;
    std::string fen = zelto::START_FEN;
    if (argc > 2) {
        fen.clear();
        for (int i = 2; i < argc; ++i) {
            if (i > 2) fen += ' ';
            fen += argv[i];
        }
    }
    try {
        zelto::Board board = zelto::Board::from_fen(fen);
        zelto::MoveGenerator generator;
        auto start = std::chrono::steady_clock::now();
        std::uint64_t nodes = generator.perft(board, depth);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("depth %u nodes %llu time %.3f s nps %.0f\n", depth,
                    static_cast<unsigned long long>(nodes), seconds, nodes / seconds);
    } catch (const zelto::ChessError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
