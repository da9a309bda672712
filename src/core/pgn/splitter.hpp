// PGN text cut at game boundaries into chunks of a fixed number of games, for readers that
// share out the chunks: the text is scanned (games found, not read) as it is fed in pieces of
// any size, and each chunk is complete as soon as its last game ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "movegen/move_generator.hpp"
#include "pgn/reader.hpp"

namespace zelto::pgn {

// A run of whole games of the text.
struct Chunk {
    std::uint64_t offset;      // where it starts in the whole text
    std::uint64_t size;        // its bytes
    std::uint64_t games;       // how many games it holds
    std::uint64_t first_line;  // the line it starts on, from 1
    std::string_view text;     // its text when the splitter keeps it, else empty
};

class PgnSplitter {
public:
    // Chunks of `games_per_chunk` games (1 or more); without `keep_text` they hold no text.
    // Allocates nothing and cannot fail.
    PgnSplitter(const MoveGenerator& generator, std::uint64_t games_per_chunk,
                bool keep_text) noexcept;

    // Scans `text`; the chunks it completes are added to chunks(). Not after finish().
    void feed(std::string_view text);
    // The end of the text: the chunks the last line completes, then the games after the last
    // full chunk, if any, as a shorter one (with any text after its last game).
    void finish();

    // The chunks completed and not yet taken, in order; their texts point into the splitter
    // and are valid until take().
    const std::vector<Chunk>& chunks() const { return chunks_; }
    // Drops the chunks of chunks() and their text.
    void take();

    std::uint64_t games() const { return games_; }  // games found so far
    std::uint64_t fed() const { return fed_; }      // bytes fed so far

private:
    class Cuts;
    // Completes the chunk that ends at `end` with `games` games.
    void cut(std::uint64_t end, std::uint64_t games);

    PgnReader reader_;
    std::uint64_t games_per_chunk_;
    bool keep_text_;
    bool finished_ = false;
    std::string buffer_;             // the text since the last cut taken, when it is kept
    std::size_t used_ = 0;           // the bytes of buffer_ that chunks_ hold
    std::uint64_t chunk_start_ = 0;  // the offset of the chunk being gathered
    std::uint64_t first_line_ = 1;   // the line the chunk being gathered starts on
    std::uint64_t fed_ = 0;
    std::uint64_t games_ = 0;
    std::vector<Chunk> chunks_;
};

}  // namespace zelto::pgn
