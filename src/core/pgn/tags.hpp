// Tag pairs of a PGN header line: [Name "value"], several to a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::pgn {

// Reads the tag pairs at the start of `line` (which begins with "[" once stripped of white
// space), calling `pair(name, value)` for each with the value unescaped (\" and \\), and
// returns how much of the line they took; reading stops at the first text that is no tag
// pair. A value runs to the first quote that is followed by "]" or the end of the line,
// blanks allowed between; quotes before it belong to the value.
template <typename Pair>
std::size_t read_tags(std::string_view line, Pair&& pair);

// The value between the quotes with its escapes undone, into `value`.
void unescape_tag_value(std::string_view raw, std::string& value);

// The length of the tag pair at `pos` of `line` (leading white space included), with the
// name and raw value; 0 when none starts there.
std::size_t tag_at(std::string_view line, std::size_t pos, std::string_view& name,
                   std::string_view& raw_value);

template <typename Pair>
std::size_t read_tags(std::string_view line, Pair&& pair) {
    std::size_t pos = 0;
    std::string_view name, raw;
    while (const std::size_t n = tag_at(line, pos, name, raw)) {
        pair(name, raw);
        pos += n;
    }
    return pos;
}

}  // namespace zelto::pgn
