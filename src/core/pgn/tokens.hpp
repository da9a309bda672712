// The tokens of PGN move text between comments: moves, numeric annotation glyphs, variation
// brackets, game results and move annotations ("!?"). Move numbers and anything else that is
// no token are passed over.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelto::pgn {

enum class TokenKind : unsigned char {
    move,        // SAN or coordinate text, a castling, a drop ("N@e4") or a null move ("--")
    nag,         // "$" and digits
    open,        // "(": a variation begins
    close,       // ")"
    result,      // "1-0", "0-1", "1/2-1/2" or "*"
    annotation,  // one or two of "!" and "?"
};

struct Token {
    TokenKind kind;
    std::string_view text;
};

// The next token of `code` at or after `pos`, with `pos` moved past it; false when there is
// none. `code` holds no comment and no ";": the reader cuts those out first. At each place
// the forms are tried in a fixed order, and the first that matches is the token: a move,
// then a drop, the null moves, castling, a glyph, a bracket, a result, an annotation.
bool next_token(std::string_view code, std::size_t& pos, Token& token);

}  // namespace zelto::pgn
