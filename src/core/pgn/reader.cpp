// The reader's state machine: each line moves a game between its headers, its move text and
// the comments in it; lines are split in lines.cpp, headers read in headers.cpp and the move
// text in movetext.cpp.
#include "pgn/reader.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "game/game.hpp"
#include "pgn/text.hpp"

namespace zelto::pgn {

namespace {

// Where a line of move text leaves the scan, which reads no moves: inside a brace comment
// still open at its end, or not. The rules are read_code()'s: outside a comment a "{" opens
// one and a ";" ends the line's code; inside, the first "}" closes it. One pass over the line,
// sixteen bytes at a time, in place of a search per comment mark: move text with a comment on
// every move has a mark every few bytes.
bool ends_in_comment(std::string_view line, bool in_comment) {
    const char* data = line.data();
    const std::size_t n = line.size();
    std::size_t i = 0;
    // Returns true when the line's code has ended (a ";" outside a comment).
    auto mark = [&](char c) {
        if (in_comment) {
            in_comment = c != '}';
        } else if (c == '{') {
            in_comment = true;
        } else if (c == ';') {
            return true;
        }
        return false;
    };
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}'),
                  semicolon = _mm_set1_epi8(';');
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        auto marks = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, open), _mm_cmpeq_epi8(block, close)),
                         _mm_cmpeq_epi8(block, semicolon))));
        for (; marks; marks &= marks - 1) {
            if (mark(data[i + static_cast<std::size_t>(std::countr_zero(marks))])) return false;
        }
    }
#endif
    for (; i < n; ++i) {
        const char c = data[i];
        if ((c == '{' || c == '}' || c == ';') && mark(c)) return false;
    }
    return in_comment;
}

}  // namespace

PgnReader::PgnReader(const MoveGenerator& generator, bool scan_only,
                     std::uint64_t first_line) noexcept
    : generator_(&generator),
      standard_start_(Board::from_fen(START_FEN)),
      scan_only_(scan_only),
      line_number_(first_line - 1) {}

void PgnReader::on_line(std::string_view line, GameSink& sink) {
    ++line_number_;
    if (first_line_of_game_) {
        first_line_of_game_ = false;
        line = without_byte_order_marks(line);
    }
    const bool skipped_line = line.starts_with('%') || line.starts_with(';');
    switch (phase_) {
        case Phase::between:
            if (skipped_line || is_blank(line)) return;
            phase_ = Phase::headers;
            found_game_ = false;
            consecutive_empty_ = 0;
            [[fallthrough]];
        case Phase::headers: {
            if (skipped_line) return;
            if (consecutive_empty_ < 1 && is_blank(line)) {
                ++consecutive_empty_;
                return;
            }
            if (!found_game_) {
                found_game_ = true;
                begin_game();
            }
            const std::string_view stripped = strip_left(line);
            if (stripped.starts_with('[')) {
                consecutive_empty_ = 0;
                if (!scan_only_) read_header_line(stripped);
                return;
            }
            end_headers();
            phase_ = Phase::movetext;
            [[fallthrough]];
        }
        case Phase::movetext:
            if (skipped_line) return;
            if (is_blank(line)) {
                end_game(sink);
                return;
            }
            if (scan_only_) {
                phase_ = ends_in_comment(line, false) ? Phase::comment : Phase::movetext;
                return;
            }
            read_code(line);
            return;
        case Phase::comment: {
            if (scan_only_) {
                phase_ = ends_in_comment(line, true) ? Phase::comment : Phase::movetext;
                return;
            }
            const std::size_t close = line.find('}');
            if (close == std::string_view::npos) return;
            phase_ = Phase::movetext;
            read_code(line.substr(close + 1));
            return;
        }
    }
}

void PgnReader::read_code(std::string_view text) {
    while (true) {
        const std::size_t brace = find_byte(text.data(), 0, text.size(), '{');
        const std::size_t cut = find_byte(text.data(), 0, brace, ';');
        if (!scan_only_ && !skipping_game_) read_tokens(text.substr(0, cut));
        if (cut == text.size() || text[cut] == ';') return;
        const std::size_t close = text.find('}', cut + 1);
        if (close == std::string_view::npos) {
            phase_ = Phase::comment;
            return;
        }
        text.remove_prefix(close + 1);
    }
}

void PgnReader::begin_game() {
    // The last game's headers become spare ones, whose strings keep their room for the next.
    while (!game_.headers.empty()) {
        spare_headers_.push_back(std::move(game_.headers.back()));
        game_.headers.pop_back();
    }
    game_.moves.clear();
    game_.errors.clear();
    game_.result.clear();
    game_.from_fen = false;
    game_.chess960 = false;
    game_.castling = Chess960Castling();
    game_.moves_read = true;
    game_.first_line = line_number_;
    skipping_game_ = false;
    skip_depth_ = 0;
    result_marker_.clear();
    variations_.clear();
}

void PgnReader::end_game(GameSink& sink) {
    if (!scan_only_) {
        const std::string* header = game_.header("Result");
        if (header && *header != "*") {
            game_.result = *header;
        } else if (!result_marker_.empty()) {
            game_.result = result_marker_;
        } else {
            game_.result = "*";
        }
        game_.moves_read = !skipping_game_;
    }
    offset_ = line_end_offset_;
    phase_ = Phase::between;
    first_line_of_game_ = true;
    sink.game(game_);
}

void PgnReader::error(std::string text) { error_at(line_number_, std::move(text)); }

void PgnReader::error_at(std::uint64_t line, std::string text) {
    game_.errors.push_back("line " + std::to_string(line) + ": " + std::move(text));
}

}  // namespace zelto::pgn
