/*
 * Cuts fed PGN text into chunks of games while the reader scans it. feed() and finish() give the
 * reader a Cuts sink, which counts games and calls cut() at each full chunk. cut() starts the next
 * chunk where the last one ended, so no text is skipped between them. take() trims the buffer and
 * resets used_ together, as the two must agree.
 */
#include "pgn/splitter.hpp"

namespace zelto::pgn {

// Cuts after every games_per_chunk games, where the reader stands once a game has ended.
class PgnSplitter::Cuts final : public GameSink {
public:
    explicit Cuts(PgnSplitter& splitter) : splitter_(splitter) {}
    void game(const PgnGame&) override {
        PgnSplitter& s = splitter_;
        if (++s.games_ % s.games_per_chunk_ != 0) return;
        s.cut(s.reader_.offset(), s.games_per_chunk_);
        s.first_line_ = s.reader_.lines() + 1;
    }

private:
    PgnSplitter& splitter_;
};

PgnSplitter::PgnSplitter(const MoveGenerator& generator, std::uint64_t games_per_chunk,
                         bool keep_text) noexcept
    : reader_(generator, true), games_per_chunk_(games_per_chunk), keep_text_(keep_text) {}

void PgnSplitter::cut(std::uint64_t end, std::uint64_t games) {
    const std::uint64_t size = end - chunk_start_;
    std::string_view text;
    if (keep_text_) {
        // The buffer begins at the first chunk not yet taken, so used_ is where this one starts.
        text = std::string_view(buffer_).substr(used_, static_cast<std::size_t>(size));
        used_ += static_cast<std::size_t>(size);
    }
    chunks_.push_back({chunk_start_, size, games, first_line_, text});
    chunk_start_ = end;
}

void PgnSplitter::feed(std::string_view text) {
    // The whole piece is appended before the scan, so that the chunks' texts stay put.
    if (keep_text_) buffer_.append(text);
    Cuts cuts(*this);
    reader_.feed(text, cuts);
    fed_ += text.size();
}

void PgnSplitter::finish() {
    Cuts cuts(*this);
    reader_.finish(cuts);
    finished_ = true;
    // Ten games in chunks of four leave a last chunk of two.
    const std::uint64_t rest = games_ % games_per_chunk_;
    if (rest > 0) cut(fed_, rest);
}

void PgnSplitter::take() {
    chunks_.clear();
    if (finished_) {
        buffer_.clear();
    } else {
        buffer_.erase(0, used_);
    }
    used_ = 0;
}

}  // namespace zelto::pgn
