/*
 * Finds one tag pair in a header line and undoes the escapes in its value. tag_at only measures
 * and returns views into the line, so a caller steps along by the length returned and unescapes a
 * value separately.
 */
#include "pgn/tags.hpp"

#include "pgn/text.hpp"

namespace zelto::pgn {

namespace {

bool is_alnum(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_name_char(int c) {
    return is_alnum(c) || c == '_' || c == '+' || c == '#' || c == '=' || c == ':' || c == '-';
}

// A line holds no "\r": the reader ends lines there.
bool is_blank_char(int c) { return c == ' ' || c == '\t'; }

}  // namespace

std::size_t tag_at(std::string_view line, std::size_t pos, std::string_view& name,
                   std::string_view& raw_value) {
    // Past the end this gives -1, which no character test accepts, so the scans below stop there
    // without bounds checks.
    const auto at = [&](std::size_t k) {
        return k < line.size() ? static_cast<unsigned char>(line[k]) : -1;
    };
    std::size_t i = pos;
    for (std::size_t n; (n = space_at(line, i)) != 0;) i += n;
    if (at(i) != '[') return 0;
    const std::size_t name_start = ++i;
    if (!is_alnum(at(i))) return 0;
    while (is_name_char(at(i))) ++i;
    const std::size_t name_end = i;
    const std::size_t before_space = i;
    for (std::size_t n; (n = space_at(line, i)) != 0;) i += n;
    if (i == before_space || at(i) != '"') return 0;
    const std::size_t value_start = ++i;
    // A quote closes the value when only blanks stand between it and "]" or the line end.
    while (true) {
        const int c = at(i);
        if (c < 0) return 0;
        if (c == '\\') {
            // An escaped character is skipped whole, so \" cannot close the value; a backslash
            // ending the line leaves no pair.
            if (i + 1 >= line.size()) return 0;
            i += 2;
            continue;
        }
        if (c == '"') {
            std::size_t k = i + 1;
            while (is_blank_char(at(k))) ++k;
            if (at(k) == ']' || at(k) < 0) {
                name = line.substr(name_start, name_end - name_start);
                raw_value = line.substr(value_start, i - value_start);
                // For [White "A"] at 0 the closing quote is at 9 and "]" at 10, giving 11.
                return (at(k) == ']' ? k + 1 : k) - pos;
            }
        }
        ++i;
    }
}

void unescape_tag_value(std::string_view raw, std::string& value) {
    value.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash before another character stays: \n remains two characters.
        if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '"' || raw[i + 1] == '\\')) {
            ++i;
        }
        value += raw[i];
    }
}

}  // namespace zelto::pgn
