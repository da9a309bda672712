// The reader's move text: the tokens between comments, the variation stack and the moves.
#include "notation/san.hpp"
#include "pgn/reader.hpp"
#include "pgn/tokens.hpp"

namespace zelto::pgn {

void PgnReader::read_tokens(std::string_view code) {
    std::size_t pos = 0;
    Token token;
    while (next_token(code, pos, token)) {
        switch (token.kind) {
            case TokenKind::open: open_variation(); break;
            case TokenKind::close: close_variation(); break;
            case TokenKind::result:
                // A result counts on the main line (after an error there too: the skip depth
                // is then 1); inside a variation it is no move, and reading it as one reports
                // that.
                if (variations_.empty() && skip_depth_ <= 1) {
                    on_result(token.text);
                } else if (skip_depth_ == 0) {
                    on_move(token.text);
                }
                break;
            case TokenKind::move:
                if (skip_depth_ == 0) on_move(token.text);
                break;
            case TokenKind::nag:
            case TokenKind::annotation: break;
        }
    }
}

void PgnReader::on_result(std::string_view text) {
    if (result_marker_.empty() && text != "*") result_marker_ = text;
}

void PgnReader::open_variation() {
    if (skip_depth_) {
        ++skip_depth_;
        return;
    }
    // A variation replaces the last move of the line it is in; before any move there is
    // nothing to replace, and the bracket is passed over.
    if (top().plies == 0) return;
    Line variation = top();
    variation.board.pop_move();
    --variation.plies;
    variations_.push_back(std::move(variation));
}

void PgnReader::close_variation() {
    if (skip_depth_ == 1) {
        // The variation with the error ends; after an error on the main line its closing
        // brackets are passed over with the rest.
        if (!variations_.empty()) {
            skip_depth_ = 0;
            variations_.pop_back();
        }
    } else if (skip_depth_) {
        --skip_depth_;
    } else if (!variations_.empty()) {
        variations_.pop_back();
    }
}

void PgnReader::on_move(std::string_view text) {
    Line& line = top();
    SanMatch match;
    if (game_.chess960) [[unlikely]] {
        const std::size_t count =
            chess960_legal_moves(*generator_, line.board, game_.castling, legal_);
        match = parse_san(line.board, legal_, count, text, true);
    } else if (quick_san(line.board, *generator_, text, match.move)) {
        match.status = SanStatus::found;
    } else {
        const std::size_t count = generator_->legal_moves(line.board, legal_);
        match = parse_san(line.board, legal_, count, text);
    }
    if (match.status == SanStatus::found) {
        if (game_.chess960) [[unlikely]] {
            push_chess960_move(line.board, game_.castling, match.move);
        } else {
            line.board.push_move(match.move);
        }
        ++line.plies;
        if (variations_.empty()) game_.moves.push_back(match.move);
        return;
    }
    char fen[FEN_TEXT_MAX];
    const std::string position(fen, line.board.write_fen(fen));
    std::string what = "'" + std::string(text) + "'";
    switch (match.status) {
        case SanStatus::malformed: what = "unreadable move " + what; break;
        case SanStatus::null_move: what = "null move " + what + " (not supported)"; break;
        case SanStatus::ambiguous:
            what = "ambiguous move " + what + " (" + match.move.text() + " or " +
                   match.other.text() + ")";
            break;
        case SanStatus::unnamed_promotion: what = "promotion without its piece " + what; break;
        default: what = "illegal move " + what; break;
    }
    error(what + " in " + position + "; " +
          (variations_.empty() ? "the rest of the main line is passed over"
                               : "the rest of the variation is passed over"));
    skip_depth_ = 1;
}

}  // namespace zelto::pgn
