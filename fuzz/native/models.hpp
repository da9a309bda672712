// The FEN reader and writer and the move text reader written out literally, one character at
// a time with no tables or fast paths: the oracles of the native fuzz targets. Each returns the
// same result as the core, or throws the same ChessError (kind and message).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/position.hpp"
#include "common/fault.hpp"

namespace zelto::fuzz::model {

// One character of the text: its code point, or BAD for a byte that starts no well-formed
// sequence, and its bytes.
inline constexpr char32_t BAD = 0xFFFFFFFF;
struct Character {
    char32_t code;
    std::string_view bytes;
};

// The text as characters. A lead byte 0xC0-0xDF takes one continuation byte (10xxxxxx),
// 0xE0-0xEF two and 0xF0-0xFF three, and the character is the lead's low bits followed by six
// bits of each; a byte that leads nothing, or whose continuation bytes are not all there, is a
// character of its own that is BAD. (Python hands over well-formed UTF-8 only; this is how the
// readers take any other bytes.)
inline std::vector<Character> characters(std::string_view text) {
    std::vector<Character> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        char32_t code = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : lead & 0x1F;
        bool whole = i + extra < text.size();
        for (std::size_t k = 1; whole && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        if (lead < 0x80) {
            out.push_back({lead, text.substr(i, 1)});
            i += 1;
        } else if (lead < 0xC0 || !whole) {
            out.push_back({BAD, text.substr(i, 1)});
            i += 1;
        } else {
            out.push_back({code, text.substr(i, extra + 1)});
            i += extra + 1;
        }
    }
    return out;
}

// The Unicode White_Space characters, listed.
inline bool white_space(char32_t c) {
    static constexpr char32_t LIST[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                        0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                        0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                        0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t w : LIST) {
        if (c == w) return true;
    }
    return false;
}

// The fields of the text: the runs of characters that are not white space.
inline std::vector<std::string> fields(std::string_view text) {
    std::vector<std::string> out;
    bool in_field = false;
    for (const Character& c : characters(text)) {
        if (white_space(c.code)) {
            in_field = false;
            continue;
        }
        if (!in_field) out.emplace_back();
        in_field = true;
        out.back() += c.bytes;
    }
    return out;
}

// The placement: its rank strings from the last one (rank 1) to the first, one square counter
// climbing from a1 through all of them and wrapping after h8.
inline PieceBoards placement(const std::string& field) {
    std::vector<std::string> ranks(1);
    for (char c : field) {
        if (c == '/') {
            ranks.emplace_back();
        } else {
            ranks.back() += c;
        }
    }
    PieceBoards boards{};
    unsigned square = 0;
    for (auto rank = ranks.rbegin(); rank != ranks.rend(); ++rank) {
        // Only single bytes count: a longer character is no piece, whatever it decodes to.
        for (const Character& c : characters(*rank)) {
            const bool ascii = c.bytes.size() == 1 && c.code < 0x80;
            if (ascii && c.code >= '0' && c.code <= '9') {
                square = (square + (c.code - '0')) % 64;
                continue;
            }
            const char* letter = ascii && c.code != 0
                                     ? std::strchr(PIECE_LETTERS, static_cast<int>(c.code))
                                     : nullptr;
            if (!letter) throw ChessError::fault("Invalid piece type");
            boards[static_cast<std::size_t>(letter - PIECE_LETTERS)] |= Bitboard{1} << square;
            square = (square + 1) % 64;
        }
    }
    return boards;
}

inline PieceBoards pieces_from_fen(std::string_view text) {
    const std::vector<std::string> f = fields(text);
    if (f.empty()) throw ChessError::absent();
    return placement(f[0]);
}

inline Board from_fen(std::string_view text) {
    const std::vector<std::string> f = fields(text);
    if (f.empty()) throw ChessError::absent();
    Board board(placement(f[0]), 0);
    if (f.size() < 2) throw ChessError::absent();
    if (f[1] == "w") {
        board.flags |= WHITE_TO_MOVE;
    } else if (f[1] != "b") {
        throw ChessError(ChessError::Kind::invalid_fen, "Invalid side-to-move");
    }
    if (f.size() < 3) throw ChessError::absent();
    for (char c : f[2]) {
        if (c == '-') break;
        const char* right = std::strchr("KQkq", c);
        if (c == 0 || !right) {
            throw ChessError(ChessError::Kind::invalid_fen, "Invalid castling specifier");
        }
        board.flags |= CASTLE_WK << (right - "KQkq");
    }
    if (f.size() < 4) throw ChessError::absent();
    const char file = f[3][0];
    if (f[3] != "-" && file >= 'a' && file <= 'h') {
        const unsigned shift = board.white_to_move() ? EP_WHITE_SHIFT : EP_BLACK_SHIFT;
        board.flags |= Flags{1} << (shift + static_cast<unsigned>(file - 'a'));
    }
    return board;
}

// Four-field FEN: each square shows the piece with the lowest index that holds it.
inline std::string write_fen(const Board& board) {
    std::string out;
    for (int rank = 7; rank >= 0; --rank) {
        unsigned empty = 0;
        for (int file = 0; file < 8; ++file) {
            const unsigned square = static_cast<unsigned>(8 * rank + file);
            int piece = -1;
            for (int i = 11; i >= 0; --i) {
                if (board.bitboards[static_cast<std::size_t>(i)] >> square & 1) piece = i;
            }
            if (piece < 0) {
                ++empty;
                continue;
            }
            if (empty) out += static_cast<char>('0' + empty);
            empty = 0;
            out += PIECE_LETTERS[piece];
        }
        if (empty) out += static_cast<char>('0' + empty);
        out += rank ? '/' : ' ';
    }
    out += board.white_to_move() ? "w " : "b ";
    const std::size_t before = out.size();
    for (unsigned i = 0; i < 4; ++i) {
        if (board.flags & (CASTLE_WK << i)) out += "KQkq"[i];
    }
    if (out.size() == before) out += '-';
    const unsigned shift = board.white_to_move() ? EP_WHITE_SHIFT : EP_BLACK_SHIFT;
    for (unsigned file = 0; file < 8; ++file) {
        if (board.flags >> (shift + file) & 1) {
            out += ' ';
            out += static_cast<char>('a' + file);
            out += board.white_to_move() ? '6' : '3';
            return out;
        }
    }
    return out + " -";
}

// Coordinate text: four or five bytes, a promotion letter last in the five; then four
// characters, each at most 7 from its base in 8-bit arithmetic.
inline ChessMove parse_move(std::string_view text) {
    if (text.size() != 4 && text.size() != 5) {
        throw ChessError(ChessError::Kind::invalid_move,
                         "Unsupported move notation. Must be 4 or 5 (promotion) characters. "
                         "Found: " +
                             std::string(text));
    }
    unsigned special = SPECIAL_NONE;
    if (text.size() == 5) {
        const std::string_view letters = "nbrqNBRQ";
        const std::size_t at = letters.find(text[4]);
        if (at == std::string_view::npos) {
            throw ChessError(ChessError::Kind::invalid_move, "Unsupported promotion type");
        }
        special = SPECIAL_PROMOTE_KNIGHT + at % 4;
    }
    const std::vector<Character> chars = characters(text);
    static constexpr const char* NAMES[4] = {"from_file", "from_rank", "to_file", "to_rank"};
    unsigned value[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (i >= chars.size()) {
            throw ChessError::fault("Index out of range: move text has fewer than four characters");
        }
        const char32_t base = i % 2 == 0 ? U'a' : U'1';
        value[i] = static_cast<std::uint8_t>(chars[i].code - base);
        if (value[i] > 7) {
            throw ChessError::fault(std::string("assertion failed: ") + NAMES[i] + " <= 7");
        }
    }
    return ChessMove::make(value[0] + 8 * value[1], value[2] + 8 * value[3], special);
}

}  // namespace zelto::fuzz::model
