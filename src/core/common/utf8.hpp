// Decoding of UTF-8 text into Unicode scalar values, for the FEN and move readers.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelto {

// Code point returned for a malformed byte sequence; it matches nothing the readers accept.
inline constexpr char32_t BAD_CODE_POINT = 0xFFFD;

// Decodes the code point at `pos` and advances `pos` past it. The text comes from Python
// and is well-formed; a malformed sequence still advances by at least one byte.
inline char32_t next_code_point(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return BAD_CODE_POINT;
    }
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return BAD_CODE_POINT;
        }
        cp = cp << 6 | (next & 0x3F);
    }
    pos += length;
    return cp;
}

// Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace zelto
