// The reader's headers: the tag pairs of a game, and the start position and variant they
// give it.
#include <string>
#include <vector>

#include "game/game.hpp"
#include "pgn/reader.hpp"
#include "pgn/tags.hpp"
#include "pgn/text.hpp"

namespace zelto::pgn {

namespace {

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

}  // namespace zelto::pgn
