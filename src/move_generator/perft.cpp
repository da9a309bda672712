// Counting the leaves of the legal move tree.
#include "move_generator/mod.hpp"

namespace zelto {

std::uint64_t MoveGenerator::perft(Board& board, unsigned depth) const {
    if (depth == 0) return 1;
    // The last ply is only counted, so no leaf move is pushed onto the board.
    if (depth == 1) return count_legal_moves(board);
    // Each call needs its own buffer: the recursion below lists its moves while this loop is still
    // reading.
    ChessMove moves[MAX_CANDIDATES];
    const std::size_t count = legal_moves(board, moves);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        board.push_move(moves[i]);
        total += perft(board, depth - 1);
        board.pop_move();
    }
    return total;
}

// Walks the tree as perft does, but lists the last ply too and takes the list's length as the leaf
// count.
std::uint64_t MoveGenerator::listing_perft(Board& board, unsigned depth) const {
    if (depth == 0) return 1;
    ChessMove moves[MAX_CANDIDATES];
    const std::size_t count = legal_moves(board, moves);
    if (depth == 1) return count;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        board.push_move(moves[i]);
        total += listing_perft(board, depth - 1);
        board.pop_move();
    }
    return total;
}

}  // namespace zelto
