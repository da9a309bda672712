// The streaming PGN reader: text is fed in chunks of any size, and each game is handed to a
// sink as soon as its last line has come. Only the game being read is kept.
//
// It reads games as the usual Python reader (python-chess's read_game) does, line by line:
// a game's headers are the tag lines at its start (one blank line may stand between them),
// its move text runs to the first blank line outside a comment, "%" lines and ";" comments
// are skipped, and a line end is "\n", "\r\n" or "\r". Moves in variations are read too,
// each on its own board, so that an illegal one is reported; a move the game cannot read
// ends the reading of its line of play, and the rest of that line is passed over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/position.hpp"
#include "game/game.hpp"
#include "movegen/move_generator.hpp"

namespace zelto::pgn {

struct Header {
    std::string name, value;
};

// One game as read.
struct PgnGame {
    std::vector<Header> headers;   // in file order; a repeated name keeps its first place
    std::vector<ChessMove> moves;  // the main line
    // The Result header, or the first result marker of the main line when the header is
    // missing or "*"; "*" when neither is there.
    std::string result;
    // What was passed over or could not be read, each "line N: ...".
    std::vector<std::string> errors;
    Board start;            // the position before the first move (no history)
    bool from_fen = false;  // the start position came from a FEN header
    // A Chess960 game (its Variant header, or a FEN header whose castling rights standard
    // chess cannot have, as python-chess reads them): its castling is `castling`'s, and a
    // castling move is the king's move onto its rook's square.
    bool chess960 = false;
    Chess960Castling castling;
    bool moves_read = true;        // false: the move text was passed over (see errors)
    std::uint64_t first_line = 0;  // the line the game starts on, from 1

    const std::string* header(std::string_view name) const;
};

// Receives each game once it is read; the game is valid for the length of the call.
class GameSink {
public:
    virtual ~GameSink() = default;
    virtual void game(const PgnGame& game) = 0;
};

class PgnReader {
public:
    // `scan_only` finds the games and their lines without reading tags or moves: a game
    // reaches the sink with its first line set and nothing else.
    // Allocates nothing and cannot fail (the standard start is read from a constant FEN).
    explicit PgnReader(const MoveGenerator& generator, bool scan_only = false,
                       std::uint64_t first_line = 1) noexcept;

    // Reads the complete lines of `text`; a partial last line waits for the next call.
    void feed(std::string_view text, GameSink& sink);
    // The end of the text: reads the last line and ends the game being read.
    void finish(GameSink& sink);

    // Lines read so far, and bytes: where the next game would start after a game the sink
    // has just received, while the sink runs.
    std::uint64_t lines() const { return line_number_; }
    std::uint64_t offset() const { return offset_; }

private:
    enum class Phase : unsigned char { between, headers, movetext, comment };

    struct Line {
        Board board;
        unsigned plies = 0;  // moves on this board since the game's start position
    };

    void on_line(std::string_view line, GameSink& sink);
    void begin_game();
    void end_headers();
    void end_game(GameSink& sink);
    void read_header_line(std::string_view stripped);
    // Move text after any fresh-line checks: cuts out comments and ";" and reads the rest.
    void read_code(std::string_view text);
    void read_tokens(std::string_view code);
    void on_move(std::string_view text);
    void on_result(std::string_view text);
    void open_variation();
    void close_variation();
    void error(std::string text);
    void error_at(std::uint64_t line, std::string text);
    Line& top() { return variations_.empty() ? main_ : variations_.back(); }
    void set_header(std::string_view name, std::string_view value);
    bool start_from_fen(const std::string& fen);

    const MoveGenerator* generator_;
    Board standard_start_;  // the start of a game without a FEN header
    bool scan_only_;
    Phase phase_ = Phase::between;
    bool first_line_of_game_ = true;  // the next line is the first a game's reading sees
    bool found_game_ = false;
    unsigned consecutive_empty_ = 0;
    bool skipping_game_ = false;  // the move text is passed over (an unusable start)
    // Brackets being passed over after an error: 1 for the line with the error, which is
    // only ever a variation's or the main line's, more for the variations inside it.
    unsigned skip_depth_ = 0;
    std::string result_marker_;
    std::uint64_t fen_line_ = 0, variant_line_ = 0;  // where those headers stand
    std::uint64_t line_number_;
    std::uint64_t offset_ = 0;
    std::uint64_t offset_fed_ = 0;       // bytes fed before the current feed
    std::uint64_t line_end_offset_ = 0;  // of the line being read
    std::string pending_;                // a partial line from the previous feed
    bool skip_line_feed_ = false;        // the last feed ended in "\r"
    PgnGame game_;
    std::vector<Header> spare_headers_;  // of earlier games, with the room of their strings
    std::string unescaped_;
    Line main_;
    std::vector<Line> variations_;
    ChessMove legal_[MAX_CANDIDATES];
};

}  // namespace zelto::pgn
