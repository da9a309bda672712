// The small check harness of the chess core's C++ tests: counted checks that print the first
// failures, outcome strings for calls that may throw, square names, and the perft positions
// read from tests/data/perft.json.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "board/position.hpp"
#include "core_texts.hpp"
#include "move/chess_move.hpp"
#include "movegen/move_generator.hpp"

namespace zelto::test {

inline long passed = 0;
inline long failed = 0;

inline void record(bool ok, const char* what, const char* file, int line,
                   const std::string& detail) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    if (failed <= 60) {
        std::printf("FAIL %s:%d: %s%s%s\n", file, line, what, detail.empty() ? "" : " -- ",
                    detail.c_str());
    }
}

inline std::string show(std::uint64_t v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%016llX", static_cast<unsigned long long>(v));
    return buffer;
}
inline std::string show(std::uint32_t v) { return std::to_string(v); }
inline std::string show(std::uint16_t v) { return std::to_string(v); }
inline std::string show(const std::string& v) { return "\"" + v + "\""; }

template <typename A, typename B>
inline void record_eq(const A& a, const B& b, const char* what, const char* file, int line) {
    bool ok = a == b;
    record(ok, what, file, line, ok ? "" : show(a) + " != " + show(b));
}

#define CHECK(cond) record(static_cast<bool>(cond), #cond, __FILE__, __LINE__, "")
#define CHECK_MSG(cond, detail) record(static_cast<bool>(cond), #cond, __FILE__, __LINE__, detail)
#define CHECK_EQ(a, b) record_eq((a), (b), #a " == " #b, __FILE__, __LINE__)

// Runs `f` and describes how it ended: "" for a normal return, else the error's kind and text.
template <typename F>
inline std::string outcome_of(F&& f) {
    try {
        f();
        return "";
    } catch (const ChessError& e) {
        return std::string(kind_name(e.kind())) + ": " + e.message();
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    }
}

inline std::string fault(const std::string& message) { return "fault: " + message; }

inline unsigned sq(const char* name) {
    return static_cast<unsigned>(name[0] - 'a') + 8 * static_cast<unsigned>(name[1] - '1');
}

inline Bitboard bits(std::initializer_list<const char*> names) {
    Bitboard b = 0;
    for (const char* n : names) b |= Bitboard{1} << sq(n);
    return b;
}

inline std::string move_list(const ChessMove* moves, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += moves[i].special() <= SPECIAL_PROMOTE_QUEEN ? moves[i].text() : "?";
        out += '/';
        out += std::to_string(moves[i].special());
    }
    return out;
}

inline Board board_of(const char* fen) { return Board::from_fen(fen); }

// The whole record: bitboards, flags and the contents of both history stacks.
inline bool same_board(const Board& a, const Board& b) {
    if (a.bitboards != b.bitboards || a.flags != b.flags) return false;
    if (a.move_history.size() != b.move_history.size()) return false;
    for (std::size_t i = 0; i < a.move_history.size(); ++i) {
        const UndoEntry &x = a.move_history[i], &y = b.move_history[i];
        if (x.prev_flags != y.prev_flags || x.changed_mask != y.changed_mask ||
            x.saved_count != y.saved_count) {
            return false;
        }
    }
    return a.bitboard_history == b.bitboard_history;
}

// Runs one group of tests; an exception that escapes it counts as one failure.
template <typename F>
inline void group(const char* name, F&& f) {
    std::string escaped = outcome_of(f);
    if (!escaped.empty()) {
        ++failed;
        std::printf("FAIL %s: uncaught %s\n", name, escaped.c_str());
    }
}

// One position of the perft table with its leaf counts by depth (index 0 is depth 1).
struct PerftCase {
    std::string name, fen;
    std::vector<std::uint64_t> nodes;
};

// Reads the perft table: a JSON list of {"name": ..., "fen": ..., "perft": {"1": n, ...}}
// with the depths in order. Only that shape is understood.
inline std::vector<PerftCase> perft_cases() {
    std::ifstream file(ZELTO_PERFT_JSON);
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string text = buffer.str();
    auto string_after = [&](const std::string& key, std::size_t& at) {
        at = text.find("\"" + key + "\": \"", at);
        if (at == std::string::npos) return std::string();
        at += key.size() + 5;
        const std::size_t end = text.find('"', at);
        std::string value = text.substr(at, end - at);
        at = end + 1;
        return value;
    };
    std::vector<PerftCase> cases;
    for (std::size_t at = 0;;) {
        PerftCase c;
        c.name = string_after("name", at);
        c.fen = string_after("fen", at);
        if (at == std::string::npos) break;
        std::size_t table = text.find("\"perft\": {", at);
        const std::size_t end = text.find('}', table);
        for (std::size_t p = text.find(':', table + 9); p < end; p = text.find(':', p + 1)) {
            c.nodes.push_back(std::stoull(text.substr(p + 1)));
        }
        at = end;
        cases.push_back(std::move(c));
    }
    return cases;
}

// The test groups, one per subject.
void run_magic_tables(const MoveGenerator& g);
void run_chess_move();
void run_square_in_check(const MoveGenerator& g);
void run_move_lists(const MoveGenerator& g);
void run_differential(const MoveGenerator& g);
void run_make_move();
void run_fen_write();
void run_allocation(const MoveGenerator& g);
void run_game(const MoveGenerator& g);
void run_vector_env(const MoveGenerator& g);
void run_thread_pool();
void run_threaded_env(const MoveGenerator& g);
void run_san(const MoveGenerator& g);
void run_pgn(const MoveGenerator& g);
void run_search(const MoveGenerator& g);

}  // namespace zelto::test
