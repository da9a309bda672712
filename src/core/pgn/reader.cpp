// The reader's lines, headers and games; the move text is read in movetext.cpp.
#include "pgn/reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "game/game.hpp"
#include "pgn/tags.hpp"
#include "pgn/text.hpp"

namespace zelto::pgn {

namespace {

// The first `byte` in data[from, to), or `to`.
std::size_t find_byte(const char* data, std::size_t from, std::size_t to, char byte) {
    if (from >= to) return to;
    const void* found = std::memchr(data + from, byte, to - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : to;
}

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

// Puts `board` at `position`, keeping the room its history stacks have.
void reset_board(Board& board, const Board& position) {
    board.bitboards = position.bitboards;
    board.flags = position.flags;
    board.move_history.drop(board.move_history.size());
    board.bitboard_history.drop(board.bitboard_history.size());
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool one_of(const std::string& text, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (text == name) return true;
    }
    return false;
}

// Variants played on the standard board with the standard rules, as the Variant header
// names them (compared in lower case).
bool standard_variant(const std::string& name) {
    return one_of(name, {"standard", "chess", "classical", "normal", "illegal", "from position",
                         "wild/0", "wild/1", "wild/2", "wild/3", "wild/4", "wild/5", "wild/6",
                         "wild/7", "wild/8", "wild/8a"});
}

// The names of Chess960 (compared in lower case).
bool chess960_variant(const std::string& name) {
    return one_of(name,
                  {"chess960", "chess 960", "fischerandom", "fischerrandom", "fischer random"});
}

// Whether a Chess960 game's castling rights are ones standard chess can have: each rook in
// its corner, its king on the e-file.
bool standard_castling(const Game& game) {
    const Board& board = game.board();
    for (const Flags right : {CASTLE_WK, CASTLE_WQ, CASTLE_BK, CASTLE_BQ}) {
        if (!(board.flags & right)) continue;
        const bool white = right == CASTLE_WK || right == CASTLE_WQ;
        const unsigned corner =
            (white ? 0 : 56) + (right == CASTLE_WK || right == CASTLE_BK ? 7 : 0);
        const Bitboard king = board.bitboards[white ? WHITE_KING : BLACK_KING];
        if (game.castling_rook(right) != corner || !(king & square_bit(white ? 4 : 60)))
            return false;
    }
    return true;
}

// Variants with rules of their own, which this reader cannot play.
bool other_variant(const std::string& name) {
    return one_of(name, {"suicide",
                         "suicide chess",
                         "giveaway",
                         "giveaway chess",
                         "give away",
                         "give away chess",
                         "antichess",
                         "anti chess",
                         "anti",
                         "atomic",
                         "atom",
                         "atomic chess",
                         "king of the hill",
                         "koth",
                         "kingofthehill",
                         "racing kings",
                         "racing",
                         "race",
                         "racingkings",
                         "horde",
                         "horde chess",
                         "three-check",
                         "three check",
                         "threecheck",
                         "three check chess",
                         "3-check",
                         "3 check",
                         "3check",
                         "crazyhouse",
                         "crazy house",
                         "house",
                         "zh"});
}

// The fields of a FEN, the missing side-to-move, castling and en-passant fields filled in as
// "w - -", joined by single spaces; with `no_en_passant`, its en-passant field "-".
std::string completed_fen(std::string_view fen, bool no_en_passant) {
    std::vector<std::string_view> fields;
    for (std::size_t i = 0; i < fen.size();) {
        while (i < fen.size() && space_at(fen, i)) i += space_at(fen, i);
        const std::size_t start = i;
        while (i < fen.size() && !space_at(fen, i)) ++i;
        if (i > start) fields.push_back(fen.substr(start, i - start));
    }
    static constexpr std::string_view DEFAULTS[] = {"8/8/8/8/8/8/8/8", "w", "-", "-"};
    while (fields.size() < 4) fields.push_back(DEFAULTS[fields.size()]);
    if (no_en_passant) fields[3] = "-";
    std::string text;
    for (std::string_view field : fields) {
        if (!text.empty()) text += ' ';
        text += field;
    }
    return text;
}

std::string quoted(std::string_view text, std::size_t most = 60) {
    std::string out(1, '\'');
    out.append(text.substr(0, most));
    out.append(text.size() > most ? "...'" : "'");
    return out;
}

}  // namespace

const std::string* PgnGame::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (h.name == name) return &h.value;
    }
    return nullptr;
}

PgnReader::PgnReader(const MoveGenerator& generator, bool scan_only,
                     std::uint64_t first_line) noexcept
    : generator_(&generator),
      standard_start_(Board::from_fen(START_FEN)),
      scan_only_(scan_only),
      line_number_(first_line - 1) {}

void PgnReader::feed(std::string_view text, GameSink& sink) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    // A line that ended in "\r" at the end of the previous feed: its line end may go on with
    // "\n" here.
    if (!pending_.empty() && pending_.back() == '\r') {
        if (n == 0) return;
        pending_.pop_back();
        i = text[0] == '\n' ? 1 : 0;
        line_end_offset_ = offset_fed_ + i;
        on_line(pending_, sink);
        pending_.clear();
    }
    const char* data = text.data();
    // The next "\r" at or after i, found once and again only when passed: most texts have
    // none, and a line end is then the next "\n".
    std::size_t next_cr = find_byte(data, i, n, '\r');
    while (true) {
        if (next_cr < i) next_cr = find_byte(data, i, n, '\r');
        const std::size_t j = std::min(find_byte(data, i, next_cr, '\n'), next_cr);
        if (j == n) break;
        std::size_t ending = 1;
        if (data[j] == '\r') {
            if (j + 1 == n) break;  // "\r\n" or "\r": the next feed tells
            if (data[j + 1] == '\n') ending = 2;
        }
        line_end_offset_ = offset_fed_ + j + ending;
        if (pending_.empty()) {
            on_line(text.substr(i, j - i), sink);
        } else {
            pending_.append(data + i, j - i);
            on_line(pending_, sink);
            pending_.clear();
        }
        i = j + ending;
    }
    pending_.append(data + i, n - i);
    offset_fed_ += n;
}

void PgnReader::finish(GameSink& sink) {
    if (!pending_.empty()) {
        if (pending_.back() == '\r') pending_.pop_back();
        line_end_offset_ = offset_fed_;
        on_line(pending_, sink);
        pending_.clear();
    }
    line_end_offset_ = offset_fed_;
    if (phase_ == Phase::headers) end_headers();
    if (phase_ != Phase::between) end_game(sink);
}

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

void PgnReader::set_header(std::string_view name, std::string_view value) {
    if (name == "FEN") fen_line_ = line_number_;
    if (name == "Variant") variant_line_ = line_number_;
    for (Header& h : game_.headers) {
        if (h.name == name) {
            h.value.assign(value);
            return;
        }
    }
    if (spare_headers_.empty()) spare_headers_.emplace_back();
    game_.headers.push_back(std::move(spare_headers_.back()));
    spare_headers_.pop_back();
    game_.headers.back().name.assign(name);
    game_.headers.back().value.assign(value);
}

void PgnReader::read_header_line(std::string_view stripped) {
    const std::size_t used = read_tags(stripped, [&](std::string_view name, std::string_view raw) {
        if (raw.find('\\') == std::string_view::npos) {
            set_header(name, raw);
        } else {
            unescape_tag_value(raw, unescaped_);
            set_header(name, unescaped_);
        }
    });
    const std::string_view rest = strip_left(stripped.substr(used));
    if (!rest.empty()) error("text that is no tag pair passed over: " + quoted(rest));
}

bool PgnReader::start_from_fen(const std::string& fen) {
    try {
        const std::string full = completed_fen(fen, false);
        // A FEN whose castling rights standard chess cannot have starts a Chess960 game.
        if (!game_.chess960) {
            try {
                const Game chess960 = Game::from_fen(*generator_, full, true);
                if (!standard_castling(chess960)) game_.chess960 = true;
            } catch (const ChessError&) {
                // read as standard chess below, with its errors
            }
        }
        try {
            if (game_.chess960) {
                const Game chess960 = Game::from_fen(*generator_, full, true);
                game_.start = chess960.board();
                game_.castling = chess960.chess960_castling();
            } else {
                game_.start = Game::from_fen(*generator_, full).board();
            }
        } catch (const ChessError& e) {
            // An en-passant field that names a square no pawn has just crossed is dropped, as
            // the usual readers drop it, and the FEN read again.
            const std::size_t at = full.find(' ', full.find(' ', full.find(' ') + 1) + 1) + 1;
            const bool square = at + 2 <= full.size() &&
                                (at + 2 == full.size() || full[at + 2] == ' ') && full[at] >= 'a' &&
                                full[at] <= 'h' && full[at + 1] >= '1' && full[at + 1] <= '8';
            if (e.message() != "Invalid en-passant square" || !square) throw;
            const Game again =
                Game::from_fen(*generator_, completed_fen(fen, true), game_.chess960);
            game_.start = again.board();
            game_.castling = again.chess960_castling();
        }
        game_.start.move_history.release();
        game_.start.bitboard_history.release();
        game_.from_fen = true;
        return true;
    } catch (const ChessError& e) {
        error_at(fen_line_, "the FEN header " + quoted(fen) + " cannot be read (" + e.message() +
                                "): the moves are passed over");
        return false;
    }
}

void PgnReader::end_headers() {
    if (scan_only_) return;
    bool usable = true;
    if (const std::string* variant = game_.header("Variant")) {
        const std::string name = ascii_lower(*variant);
        if (chess960_variant(name)) {
            game_.chess960 = true;
        } else if (other_variant(name)) {
            error_at(variant_line_, "the variant " + quoted(*variant) +
                                        " is not supported: the moves are passed over");
            usable = false;
        } else if (!standard_variant(name)) {
            error_at(variant_line_,
                     "unknown variant " + quoted(*variant) + ", read as standard chess");
        }
    }
    game_.start = standard_start_;
    if (const std::string* fen = game_.header("FEN"); usable && fen) usable = start_from_fen(*fen);
    skipping_game_ = !usable;
    reset_board(main_.board, game_.start);
    main_.plies = 0;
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
