// Texts of the core's results that the C++ tests and the native fuzz targets both compare: the
// short name of an error's kind, and the FEN of a board by each writer the processor runs.
#pragma once

#include <string>
#include <vector>

#include "board/position.hpp"
#include "common/fault.hpp"

namespace zelto::test {

inline const char* kind_name(ChessError::Kind kind) {
    switch (kind) {
        case ChessError::Kind::internal_fault: return "fault";
        case ChessError::Kind::invalid_fen: return "fen";
        case ChessError::Kind::invalid_move: return "move";
        case ChessError::Kind::invalid_argument: return "argument";
    }
    return "?";
}

// The FEN of `board` by each writer the processor runs (see Board::select_fen_writer()); the
// writer chosen before is chosen again after.
inline std::vector<std::string> fen_by_each_writer(const Board& board) {
    std::vector<std::string> texts;
    const bool shuffles = Board::fen_writer_shuffles();
    for (bool byte_shuffle : {false, true}) {
        if (Board::select_fen_writer(byte_shuffle)) texts.push_back(board.fen());
    }
    Board::select_fen_writer(shuffles);
    return texts;
}

}  // namespace zelto::test
