// The text rules of the PGN reader on UTF-8 lines: which characters are white space (the
// Unicode set Python's str.isspace() and the \s of its regular expressions use), the
// byte-order mark, and the search for a byte.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace zelto::pgn {

// The length of the white-space character at `i` in `s`, or 0 when there is none there.
inline std::size_t space_at(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u;
    };
    const unsigned c = byte(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
    if (c < 0xC2) return 0;
    const unsigned c1 = byte(i + 1);
    if (c == 0xC2) return c1 == 0x85 || c1 == 0xA0 ? 2 : 0;  // U+0085, U+00A0
    const unsigned c2 = byte(i + 2);
    if (c == 0xE1) return c1 == 0x9A && c2 == 0x80 ? 3 : 0;  // U+1680
    if (c == 0xE3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;  // U+3000
    if (c != 0xE2) return 0;
    // U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
    if (c1 == 0x80)
        return (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
    return c1 == 0x81 && c2 == 0x9F ? 3 : 0;
}

// `s` without its leading white space.
inline std::string_view strip_left(std::string_view s) {
    std::size_t i = 0;
    for (std::size_t n; i < s.size() && (n = space_at(s, i)) != 0;) i += n;
    return s.substr(i);
}

// A line (without its line end) holding nothing but white space; the line end counts as
// white space, so an empty line is blank.
inline bool is_blank(std::string_view line) { return strip_left(line).empty(); }

inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The first `byte` in data[from, to), or `to`.
inline std::size_t find_byte(const char* data, std::size_t from, std::size_t to, char byte) {
    if (from >= to) return to;
    const void* found = std::memchr(data + from, byte, to - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : to;
}

inline std::string_view without_byte_order_marks(std::string_view line) {
    while (line.starts_with(BYTE_ORDER_MARK)) line.remove_prefix(BYTE_ORDER_MARK.size());
    return line;
}

}  // namespace zelto::pgn
