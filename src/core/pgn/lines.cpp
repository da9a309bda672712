// The reader's line splitting: text fed in pieces of any size into whole lines, whatever
// their line ends ("\n", "\r\n", "\r"), with the offsets of their ends.
#include <algorithm>

#include "pgn/reader.hpp"
#include "pgn/text.hpp"

namespace zelto::pgn {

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

}  // namespace zelto::pgn
