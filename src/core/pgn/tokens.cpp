#include "pgn/tokens.hpp"

#include <array>

namespace zelto::pgn {

namespace {

bool is_file(int c) { return c >= 'a' && c <= 'h'; }
bool is_rank(int c) { return c >= '1' && c <= '8'; }
bool is_piece(int c) { return c == 'N' || c == 'B' || c == 'K' || c == 'R' || c == 'Q'; }
bool is_promotion(int c) {
    switch (c) {
        case 'n':
        case 'b':
        case 'r':
        case 'q':
        case 'k':
        case 'N':
        case 'B':
        case 'R':
        case 'Q':
        case 'K': return true;
        default: return false;
    }
}

struct Cursor {
    std::string_view s;
    int at(std::size_t i) const { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; }
    bool starts(std::size_t i, std::string_view text) const {
        return s.substr(i, text.size()) == text;
    }
};

// The length of a move in SAN or coordinate form at `i`, or 0: an optional piece letter,
// file, rank and "-" or "x", each taken where it can be and given up again (the latest
// first) until a square follows; then the promotion, "=" and a piece or a piece alone.
std::size_t san_length(const Cursor& c, std::size_t i) {
    for (std::size_t p = is_piece(c.at(i)) ? 1 : 0;; --p) {
        const std::size_t i1 = i + p;
        for (std::size_t f = is_file(c.at(i1)) ? 1 : 0;; --f) {
            const std::size_t i2 = i1 + f;
            for (std::size_t r = is_rank(c.at(i2)) ? 1 : 0;; --r) {
                const std::size_t i3 = i2 + r;
                for (std::size_t x = c.at(i3) == '-' || c.at(i3) == 'x' ? 1 : 0;; --x) {
                    const std::size_t i4 = i3 + x;
                    if (is_file(c.at(i4)) && is_rank(c.at(i4 + 1))) {
                        std::size_t end = i4 + 2;
                        if (c.at(end) == '=' && is_promotion(c.at(end + 1))) {
                            end += 2;
                        } else if (is_promotion(c.at(end))) {
                            end += 1;
                        }
                        return end - i;
                    }
                    if (x == 0) break;
                }
                if (r == 0) break;
            }
            if (f == 0) break;
        }
        if (p == 0) break;
    }
    return 0;
}

// The characters a token can begin with: a move's piece, file, rank, "-" or "x", a drop's
// "P" or "@", the null moves' "Z" and "0", castling's "O", "$", the brackets, a result's
// "*" and an annotation's "!" or "?". The rest (blanks, move numbers' dots) is passed over
// at one test a character.
constexpr std::array<bool, 256> token_starts() {
    std::array<bool, 256> starts{};
    for (unsigned char c : std::string_view("NBKRQPabcdefgh12345678-x@Z0O$()*!?")) starts[c] = true;
    return starts;
}
inline constexpr std::array<bool, 256> TOKEN_STARTS = token_starts();

// The token at `i`, or false when none starts there.
bool token_at(const Cursor& c, std::size_t i, Token& token) {
    auto take = [&](TokenKind kind, std::size_t length) {
        token = {kind, c.s.substr(i, length)};
        return true;
    };
    const int ch = c.at(i);
    if (is_piece(ch) || is_file(ch) || is_rank(ch) || ch == '-' || ch == 'x') {
        if (const std::size_t n = san_length(c, i)) return take(TokenKind::move, n);
    }
    switch (ch) {
        case '(': return take(TokenKind::open, 1);
        case ')': return take(TokenKind::close, 1);
        case '?':
        case '!':
            return take(TokenKind::annotation, c.at(i + 1) == '?' || c.at(i + 1) == '!' ? 2 : 1);
        case '$':
            if (c.at(i + 1) >= '0' && c.at(i + 1) <= '9') {
                std::size_t end = i + 1;
                while (c.at(end) >= '0' && c.at(end) <= '9') ++end;
                return take(TokenKind::nag, end - i);
            }
            return false;
        default: break;
    }
    // A drop: an optional piece letter (a pawn's too), "@" and a square.
    const std::size_t at_sign = i + ((is_piece(ch) || ch == 'P') && c.at(i + 1) == '@' ? 1 : 0);
    if (c.at(at_sign) == '@' && is_file(c.at(at_sign + 1)) && is_rank(c.at(at_sign + 2))) {
        return take(TokenKind::move, at_sign + 3 - i);
    }
    for (std::string_view null_move : {"--", "Z0", "0000", "@@@@"}) {
        if (c.starts(i, null_move)) return take(TokenKind::move, null_move.size());
    }
    for (std::string_view castle : {"O-O-O", "O-O", "0-0-0", "0-0"}) {
        if (c.starts(i, castle)) return take(TokenKind::move, castle.size());
    }
    for (std::string_view result : {"*", "1-0", "0-1", "1/2-1/2"}) {
        if (c.starts(i, result)) return take(TokenKind::result, result.size());
    }
    return false;
}

}  // namespace

bool next_token(std::string_view code, std::size_t& pos, Token& token) {
    const Cursor c{code};
    for (std::size_t i = pos; i < code.size(); ++i) {
        if (TOKEN_STARTS[static_cast<unsigned char>(code[i])] && token_at(c, i, token)) {
            pos = i + token.text.size();
            return true;
        }
    }
    pos = code.size();
    return false;
}

}  // namespace zelto::pgn
