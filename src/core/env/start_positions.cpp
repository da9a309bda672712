// Reading start positions: the fields of a FEN or EPD line picked out, then the game's own
// FEN reader and rules.
#include "env/start_positions.hpp"

#include <string>

namespace zelto::env {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool all_digits(std::string_view field) {
    if (field.empty()) return false;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

bool is_blank_line(std::string_view line) {
    line = trimmed(line);
    return line.empty() || line.front() == '#';
}

Game start_position(const MoveGenerator& generator, std::string_view line, bool chess960) {
    line = trimmed(line);
    if (line == "startpos") {
        return chess960 ? Game::chess960_start(generator, 518) : Game(generator);
    }
    // The four position fields, then the two counters when both follow as numbers (FEN);
    // anything else after the fourth field is EPD's operations.
    std::string_view fields[6];
    std::size_t count = 0;
    for (std::size_t at = 0; count < 6;) {
        while (at < line.size() && is_space(line[at])) ++at;
        if (at == line.size()) break;
        std::size_t end = at;
        while (end < line.size() && !is_space(line[end])) ++end;
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    std::string fen;
    if (count < 4) {
        fen = line;  // the reader names what is missing
    } else {
        std::size_t used = 4;
        if (count == 6 && all_digits(fields[4]) && all_digits(fields[5])) {
            used = 6;
        } else if (count == 5 && all_digits(fields[4])) {
            used = 5;  // the halfmove clock alone
        }
        for (std::size_t k = 0; k < used; ++k) {
            if (k) fen += ' ';
            fen += fields[k];
        }
    }
    Game game = Game::from_fen(generator, fen, chess960);
    if (game.legal_move_count() == 0) {
        throw ChessError::invalid(game.is_check() ? "the game is over: checkmate"
                                                  : "the game is over: stalemate");
    }
    if (game.is_insufficient_material()) {
        throw ChessError::invalid("the game is over: neither side has the material to mate");
    }
    if (game.can_claim_fifty_moves()) {
        throw ChessError::invalid("the game is over: a draw can be claimed by the fifty-move rule");
    }
    return game;
}

}  // namespace zelto::env
