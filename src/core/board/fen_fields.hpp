// Splitting FEN text into its fields, at runs of Unicode white space. The board's reader and
// the game layer's reader of the counters share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/utf8.hpp"

namespace zelto::fen {

// What a byte says about white space: ASCII bytes answer at once; a byte from 0x80 up starts
// (or continues) a longer character, which is decoded to tell.
enum ByteClass : std::uint8_t { WORD = 0, SPACE = 1, WIDE = 2 };
constexpr std::array<std::uint8_t, 256> byte_classes() {
    std::array<std::uint8_t, 256> classes{};
    for (unsigned b = 0x09; b <= 0x0D; ++b) classes[b] = SPACE;
    classes[' '] = SPACE;
    for (unsigned b = 0x80; b < 0x100; ++b) classes[b] = WIDE;
    return classes;
}
inline constexpr std::array<std::uint8_t, 256> BYTE_CLASSES = byte_classes();

// Splits text into fields at runs of Unicode white space.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    // Returns the next field, or false when the text has no more.
    bool next(std::string_view& field) {
        if (!start_field()) return false;
        const std::size_t start = pos_;
        skip(false);
        field = text_.substr(start, pos_ - start);
        return true;
    }

    // Moves to the start of the next field; false when the text has no more.
    bool start_field() {
        skip(true);
        return pos_ < text_.size();
    }

    // Where the reader stands in the text, for a field read by hand and then passed over.
    std::size_t pos() const { return pos_; }
    void pass_to(std::size_t pos) { pos_ = pos; }

    // Is the character at `pos` white space? Moves `pos` past it either way.
    bool space_at(std::size_t& pos) const {
        const auto byte = static_cast<unsigned char>(text_[pos]);
        if (BYTE_CLASSES[byte] != WIDE) {
            ++pos;
            return BYTE_CLASSES[byte] == SPACE;
        }
        return is_white_space(next_code_point(text_, pos));
    }

private:
    // Moves past the characters that are white space (`space`) or are not.
    void skip(bool space) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
        const std::uint8_t same = space ? SPACE : WORD;
        while (pos_ < text_.size()) {
            const std::uint8_t c = BYTE_CLASSES[bytes[pos_]];
            if (c == same) {
                ++pos_;
                continue;
            }
            if (c != WIDE) return;
            std::size_t after = pos_;
            if (space_at(after) != space) return;
            pos_ = after;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace zelto::fen
