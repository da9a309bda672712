// What the native fuzz targets share: a reader over the fuzzer's bytes, the check that stops
// the run with a description of what failed, outcomes of calls that may throw, and whole-record
// comparisons of boards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "board/position.hpp"
#include "common/fault.hpp"
#include "core_texts.hpp"
#include "movegen/move_generator.hpp"

// Each target defines this; libFuzzer calls it, and so does the replay driver.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zelto::fuzz {

// The input read front to back. Past its end every read gives zeros, so that a short input is
// a valid one.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t remaining() const { return size_ - pos_; }

    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    // Little-endian, like the words a fuzzer's dictionary would hold.
    std::uint64_t word(unsigned bytes) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) value |= std::uint64_t{byte()} << (8 * i);
        return value;
    }
    // The next `count` bytes, fewer at the end.
    std::string_view text(std::size_t count) {
        count = std::min(count, remaining());
        std::string_view out(reinterpret_cast<const char*>(data_ + pos_), count);
        pos_ += count;
        return out;
    }
    // The bytes up to `end` (which is passed over), or the rest of the input.
    std::string_view text_until(char end) {
        const char* start = reinterpret_cast<const char*>(data_ + pos_);
        const void* found = std::memchr(start, end, remaining());
        const std::size_t count =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - start) : remaining();
        pos_ += count + (found ? 1 : 0);
        return std::string_view(start, count);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Stops the run: libFuzzer saves the input that got here as a crash file.
[[noreturn]] inline void fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Checks a condition; the detail (a string) is worked out only when it fails.
#define FUZZ_CHECK(condition, detail)                                                           \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            ::zelto::fuzz::fail(__FILE__, __LINE__, std::string(#condition " -- ") + (detail)); \
        }                                                                                       \
    } while (0)

using test::kind_name;

// The one generator of a run: its tables are built once, at the first input.
inline const MoveGenerator& generator() {
    static const MoveGenerator g;
    return g;
}

// How a call ended: "" for a normal return, else the core error's kind and message. Any other
// exception is a finding in itself.
template <typename F>
std::string outcome(F&& call) {
    try {
        call();
        return "";
    } catch (const ChessError& e) {
        return std::string(kind_name(e.kind())) + ": " + e.message();
    } catch (const std::exception& e) {
        fail(__FILE__, __LINE__, std::string("unexpected exception: ") + e.what());
    }
}

inline std::string hex(std::uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

// Bitboards, flags and history sizes, for failure messages.
inline std::string describe(const Board& b) {
    std::string out = "bitboards";
    for (Bitboard bb : b.bitboards) {
        out += ' ';
        out += hex(bb);
    }
    out += " flags " + hex(b.flags) + " history " + std::to_string(b.move_history.size()) + "/" +
           std::to_string(b.bitboard_history.size());
    return out;
}

// The whole record: bitboards, flags and the contents of both history stacks (not their
// capacity, which no result shows).
inline bool same_record(const Board& a, const Board& b) {
    if (a.bitboards != b.bitboards || a.flags != b.flags) return false;
    if (a.bitboard_history != b.bitboard_history) return false;
    if (a.move_history.size() != b.move_history.size()) return false;
    for (std::size_t i = 0; i < a.move_history.size(); ++i) {
        const UndoEntry &x = a.move_history[i], &y = b.move_history[i];
        if (x.prev_flags != y.prev_flags || x.changed_mask != y.changed_mask ||
            x.saved_count != y.saved_count) {
            return false;
        }
    }
    return true;
}

using test::fen_by_each_writer;

// A position from the input, in one of two forms picked by its first byte: FEN text up to a
// newline (false when the reader rejects it), or twelve raw bitboards and a raw flags word,
// any malformed board included.
inline bool board_from_input(Input& in, Board& board) {
    if (in.byte() & 1) {
        for (Bitboard& bb : board.bitboards) bb = in.word(8);
        board.flags = in.word(8);
        return true;
    }
    const std::string_view fen = in.text_until('\n');
    return outcome([&] { board = Board::from_fen(fen); }).empty();
}

}  // namespace zelto::fuzz
