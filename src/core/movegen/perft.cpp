// Counting the leaves of the legal move tree.
#include "movegen/move_generator.hpp"

namespace zelto {

namespace {

// Makes `move`, counts the leaves below it with `below` and takes it back, also when the count
// throws (a king taken on a malformed board, or no memory left for the history), so that the
// board is as it was however a perft ends.
template <typename Below>
std::uint64_t leaves_after(Board& board, ChessMove move, Below below) {
    board.push_move(move);
    std::uint64_t leaves;
    try {
        leaves = below();
    } catch (...) {
        board.pop_move();
        throw;
    }
    board.pop_move();
    return leaves;
}

}  // namespace

std::uint64_t MoveGenerator::perft(Board& board, unsigned depth) const {
    if (depth == 0) return 1;
    if (depth == 1) return count_legal_moves(board);
    ChessMove moves[MAX_CANDIDATES];
    const std::size_t count = legal_moves(board, moves);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        total += leaves_after(board, moves[i], [&] { return perft(board, depth - 1); });
    }
    return total;
}

std::uint64_t MoveGenerator::listing_perft(Board& board, unsigned depth) const {
    if (depth == 0) return 1;
    ChessMove moves[MAX_CANDIDATES];
    const std::size_t count = legal_moves(board, moves);
    if (depth == 1) return count;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        total += leaves_after(board, moves[i], [&] { return listing_perft(board, depth - 1); });
    }
    return total;
}

}  // namespace zelto
