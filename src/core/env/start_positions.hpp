// The positions environments start from: FEN or EPD lines read into games with no move, each
// checked to be one the environments can play from.
#pragma once

#include <string_view>

#include "game/game.hpp"

namespace zelto::env {

// The game of one line: "startpos" for the start position, FEN (four to six fields), or EPD
// (the four position fields, then operations, which are ignored). Throws ChessError
// (invalid_fen or invalid_argument, naming the reason) for text that is neither, or for a
// position whose game is over already: no legal move, too little material for either side
// to mate, or a halfmove clock at which a draw can be claimed.
Game start_position(const MoveGenerator& generator, std::string_view line, bool chess960 = false);

// True for a line of a positions file that holds no position: blank, or a comment ("#").
bool is_blank_line(std::string_view line);

}  // namespace zelto::env
