// Standard algebraic notation (SAN): a move's text in the usual form ("Nbd7", "exd6",
// "e8=Q+", "O-O"), written and read against the legal moves of a position.
#pragma once

#include <cstddef>
#include <string_view>

#include "board/position.hpp"
#include "movegen/move_generator.hpp"

namespace zelto {

// Longest SAN written: piece, file, rank, "x", square, "+" (a promotion, "exd8=Q#", is as
// long).
inline constexpr std::size_t SAN_TEXT_MAX = 8;

// Writes the SAN of `move`, one of the `count` legal moves `legal` of `board`, into `out`
// (SAN_TEXT_MAX bytes) and returns its length: the piece letter (none for a pawn), the from
// file, rank or both when another piece of the kind reaches the same square (file first,
// rank when the file does not tell them apart, both when neither alone does), the from file
// of a pawn that takes, "x" for a capture, the square, "=" and the promotion piece, and "+"
// or "#" for check or mate; castling is "O-O" or "O-O-O".
std::size_t write_san(const Board& board, const MoveGenerator& generator, const ChessMove* legal,
                      std::size_t count, ChessMove move, char* out);

enum class SanStatus : unsigned char {
    found,      // `move` is the one legal move the text names
    malformed,  // not a move in SAN or coordinate form
    illegal,    // well formed, but no legal move matches
    // both squares of a pawn's move to the last rank without the piece: `move` is the queen's
    unnamed_promotion,
    ambiguous,  // more than one legal move matches: `move` and `other` are two of them
    null_move,  // "--", "Z0", "0000" or "@@@@": a pass, which a game here cannot play
};

struct SanMatch {
    SanStatus status = SanStatus::malformed;
    ChessMove move{0};
    ChessMove other{0};
};

// Reads a move in SAN among the `count` legal moves `legal` of `board`. Takes what the usual
// readers take: a "+" or "#" suffix, "0-0" for "O-O", "-" or "x" before the square whether
// or not the move takes, the promotion with or without "=" and in either case ("e8q"),
// redundant or full disambiguation ("Ng1f3"), and a move in coordinate form ("g1f3",
// "e7e8q"; "e1h1" castles). A piece letter is upper case; lower case "b" is the b-file.
// With `chess960` a move in coordinate form castles as a Chess960 game's does: the king onto
// its rook's square ("e1h1", or "e1g1" from the e-file with no rook on g1).
SanMatch parse_san(const Board& board, const ChessMove* legal, std::size_t count,
                   std::string_view text, bool chess960 = false);

// The parts of a SAN text: the piece letter, the from file and rank given, the square and
// the promotion, each a Kind, a file or rank (0 to 7) or -1 when not given.
struct SanParts {
    int piece = -1;
    int file = -1, rank = -1;
    unsigned to = 0;
    int promotion = -1;
};

// Splits SAN text by the grammar parse_san reads; false for text it does not match (castling
// and null moves included).
bool split_san(std::string_view text, SanParts& parts);

// parse_san's answer for the usual moves, found without listing the legal moves: a piece's
// move or a pawn's advance or capture (en passant and castling aside) that exactly one legal
// move matches. False when the text is not of those forms or no single legal move matches;
// parse_san then gives the answer. `board` is used as a scratch pad and left as it was.
bool quick_san(Board& board, const MoveGenerator& generator, std::string_view text,
               ChessMove& move);

// `text` without a trailing move annotation ("!", "?", "!!", "??", "!?", "?!").
std::string_view without_annotation(std::string_view text);

}  // namespace zelto
