// Tests of the chess core without Python: the magic tables against a slow ray walk, move
// values and their text, the attack test, and the fast legality filter against the literal
// make/test/unmake filter over many well-formed and malformed positions.
// Prints one line per failure (the first 60) and ends with "N passed, M failed".
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "board/mod.hpp"
#include "chess_move/mod.hpp"
#include "move_generator/mod.hpp"

namespace {

using namespace zelto;

// Shared by every check in the program: record counts into both, group adds to failed directly,
// and main prints them and derives the exit status from failed.
long passed = 0;
long failed = 0;

void record(bool ok, const char* what, const char* file, int line, const std::string& detail) {
    if (ok) {
        ++passed;
        return;
    }
    // Failures past the sixtieth are still counted, so the final totals stay right when the
    // printing stops.
    ++failed;
    if (failed <= 60) {
        std::printf("FAIL %s:%d: %s%s%s\n", file, line, what, detail.empty() ? "" : " -- ",
                    detail.c_str());
    }
}

// Bitboards print as sixteen hex digits, the narrower integers in decimal. A type compared with
// CHECK_EQ needs one of these overloads, since record_eq calls show on both sides.
std::string show(std::uint64_t v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%016llX", static_cast<unsigned long long>(v));
    return buffer;
}
std::string show(std::uint32_t v) { return std::to_string(v); }
std::string show(std::uint16_t v) { return std::to_string(v); }
std::string show(const std::string& v) { return "\"" + v + "\""; }

template <typename A, typename B>
void record_eq(const A& a, const B& b, const char* what, const char* file, int line) {
    bool ok = a == b;
    // The two values are turned into text only on a mismatch, which keeps passing checks cheap.
    record(ok, what, file, line, ok ? "" : show(a) + " != " + show(b));
}

// These have to be macros: #cond, __FILE__ and __LINE__ must be taken where the check is written,
// or each failure would name the helper instead.
#define CHECK(cond) record(static_cast<bool>(cond), #cond, __FILE__, __LINE__, "")
#define CHECK_MSG(cond, detail) record(static_cast<bool>(cond), #cond, __FILE__, __LINE__, detail)
#define CHECK_EQ(a, b) record_eq((a), (b), #a " == " #b, __FILE__, __LINE__)

const char* kind_name(ChessError::Kind kind) {
    // The returned words are the prefixes that the expected strings in the tests below start with,
    // so changing one here breaks those comparisons.
    switch (kind) {
        case ChessError::Kind::internal_fault: return "fault";
        case ChessError::Kind::invalid_fen: return "fen";
        case ChessError::Kind::invalid_move: return "move";
    }
    return "?";
}

// Runs `f` and describes how it ended: "" for a normal return, else the error's kind and text.
template <typename F>
std::string outcome_of(F&& f) {
    // Handlers are tried in order, so the one for ChessError stands first; behind the general one
    // its kind would be lost from the string. An exception of a type outside std::exception passes
    // through.
    try {
        f();
        return "";
    } catch (const ChessError& e) {
        return std::string(kind_name(e.kind())) + ": " + e.message();
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    }
}

std::string fault(const std::string& message) { return "fault: " + message; }

unsigned sq(const char* name) {
    // Squares count from a1 = 0 along the ranks: e4 is 4 + 8 * 3 = 28. The name must have two
    // characters, a lower-case file and a rank; nothing checks it.
    return static_cast<unsigned>(name[0] - 'a') + 8 * static_cast<unsigned>(name[1] - '1');
}

Bitboard bits(std::initializer_list<const char*> names) {
    Bitboard b = 0;
    for (const char* n : names) b |= Bitboard{1} << sq(n);
    return b;
}

std::string move_list(const ChessMove* moves, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        // text() faults for codes above the queen promotion, so those moves print as "?" and the
        // report itself cannot throw. The code follows the slash because codes 0 to 3 have the
        // same text: castling shows as e1g1/3.
        out += moves[i].special() <= SPECIAL_PROMOTE_QUEEN ? moves[i].text() : "?";
        out += '/';
        out += std::to_string(moves[i].special());
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Independent reference: rays walked on file and rank coordinates.

constexpr int ROOK_DIRECTIONS[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
// Each pair is a step in file and rank. Walking on two coordinates lets a ray end at the edge,
// where adding to a square number would carry it over to the next rank.
constexpr int BISHOP_DIRECTIONS[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

bool on_board(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }

Bitboard slow_attacks(unsigned square, Bitboard occupancy, bool rook) {
    const auto& dirs = rook ? ROOK_DIRECTIONS : BISHOP_DIRECTIONS;
    Bitboard attacks = 0;
    for (const auto& d : dirs) {
        int f = static_cast<int>(square % 8) + d[0], r = static_cast<int>(square / 8) + d[1];
        while (on_board(f, r)) {
            // The square is added before the blocker test, so the first occupied square counts as
            // attacked, whatever its colour, and those behind it do not. A rook on a1 with pieces
            // on b1 and a2 gets 0x102, just those two squares.
            Bitboard bit = Bitboard{1} << (8 * r + f);
            attacks |= bit;
            if (occupancy & bit) break;
            f += d[0];
            r += d[1];
        }
    }
    return attacks;
}

// The squares of each ray except the last one before the edge.
Bitboard slow_mask(unsigned square, bool rook) {
    const auto& dirs = rook ? ROOK_DIRECTIONS : BISHOP_DIRECTIONS;
    Bitboard mask = 0;
    for (const auto& d : dirs) {
        int f = static_cast<int>(square % 8) + d[0], r = static_cast<int>(square / 8) + d[1];
        // The test looks one step ahead, so the last square of each ray is left out: a piece there
        // cannot shorten the ray. A rook on a1 keeps b1 to g1 and a2 to a7, twelve squares.
        while (on_board(f + d[0], r + d[1])) {
            mask |= Bitboard{1} << (8 * r + f);
            f += d[0];
            r += d[1];
        }
    }
    return mask;
}

// Repeats the index calculation outside the generator, so that the table contents can be checked
// entry by entry. The product wraps at 64 bits and the shift keeps its top bits: a shift of 52
// leaves twelve, an index below 4096. The & 63 holds the shift count in the range C++ defines.
unsigned magic_index(unsigned square, Bitboard occupancy, bool rook) {
    Bitboard mask = rook ? ROOK_MASKS[square] : BISHOP_MASKS[square];
    Bitboard magic = rook ? ROOK_MAGICS[square] : BISHOP_MAGICS[square];
    unsigned shift = (rook ? ROOK_SHIFTS[square] : BISHOP_SHIFTS[square]) & 63;
    return static_cast<unsigned>(((mask & occupancy) * magic) >> shift);
}

// ---------------------------------------------------------------------------------------
// Magic tables

void test_masks_and_shifts() {
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        std::string where = "square " + std::to_string(s);
        CHECK_MSG(ROOK_MASKS[s] == slow_mask(s, true), where);
        CHECK_MSG(BISHOP_MASKS[s] == slow_mask(s, false), where);
        CHECK_MSG(get_bishop_cross(s) == slow_mask(s, false), where);
        CHECK_MSG(rook_mask(s) == slow_mask(s, true), where);

        unsigned f = s % 8, r = s / 8;
        bool file_edge = f == 0 || f == 7, rank_edge = r == 0 || r == 7;
        // A shift is 64 minus the number of mask squares. A rook mask has 12 squares in a corner,
        // 11 on another edge square and 10 inside, which gives 52, 53 and 54.
        unsigned rook_shift = file_edge && rank_edge ? 52 : file_edge || rank_edge ? 53 : 54;
        bool centre = (f == 3 || f == 4) && (r == 3 || r == 4);
        bool ring = f >= 2 && f <= 5 && r >= 2 && r <= 5;
        // Bishop masks have 6 squares in a corner, 9 on the four centre squares, 7 on the ring
        // around them and 5 elsewhere. The ring condition is true for the centre as well, so
        // centre must be tested first.
        unsigned bishop_shift = file_edge && rank_edge ? 58 : centre ? 55 : ring ? 57 : 59;
        CHECK_MSG(ROOK_SHIFTS[s] == rook_shift, where);
        CHECK_MSG(BISHOP_SHIFTS[s] == bishop_shift, where);
        CHECK_MSG(ROOK_SHIFTS[s] == 64 - std::popcount(ROOK_MASKS[s]), where);
        CHECK_MSG(BISHOP_SHIFTS[s] == 64 - std::popcount(BISHOP_MASKS[s]), where);
    }
    // Literal values back up the walk: if slow_mask and the tables shared one mistake, the
    // comparisons above would still pass.
    CHECK_EQ(ROOK_MASKS[sq("a1")], Bitboard{0x000101010101017E});
    CHECK_EQ(ROOK_MASKS[sq("e1")], Bitboard{0x001010101010106E});
    CHECK_EQ(ROOK_MASKS[sq("d4")], Bitboard{0x0008080876080800});
    CHECK_EQ(get_bishop_cross(sq("a1")), Bitboard{0x0040201008040200});
    CHECK_EQ(get_bishop_cross(sq("d4")), Bitboard{0x0040221400142200});
    CHECK_EQ(get_bishop_cross(sq("d4")),
             bits({"b2", "f2", "c3", "e3", "c5", "e5", "b6", "f6", "g7"}));
}

// Every subset of every mask gets its own index, and the indexes are exactly 0 .. 2^n - 1;
// each used entry holds the walked attack set, and the rest of each table is zero.
void test_tables(const MoveGenerator& generator) {
    std::vector<char> seen(TABLE_SIZE);
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        for (bool rook : {true, false}) {
            std::string where =
                std::string(rook ? "rook" : "bishop") + " square " + std::to_string(s);
            const Bitboard mask = rook ? ROOK_MASKS[s] : BISHOP_MASKS[s];
            // A mask of n squares has 2^n subsets, so a perfect index uses exactly the entries 0
            // to 2^n - 1.
            const std::size_t used = std::size_t{1} << std::popcount(mask);
            // Tables come in pairs by square: the rook's at 2 * s, the bishop's at 2 * s + 1.
            const Bitboard* table = generator.attack_table(2 * s + (rook ? 0 : 1));
            std::fill(seen.begin(), seen.end(), 0);
            std::size_t subsets = 0, out_of_range = 0, repeats = 0, wrong = 0;
            Bitboard subset = 0;
            do {
                ++subsets;
                unsigned index = magic_index(s, subset, rook);
                // An index past the used part is only counted, which also keeps the reads of seen
                // and table below within their TABLE_SIZE entries.
                if (index >= used) {
                    ++out_of_range;
                } else {
                    // seen[index] is 1 if an earlier subset already landed here, so adding it
                    // counts the collisions.
                    repeats += seen[index];
                    seen[index] = 1;
                    if (table[index] != slow_attacks(s, subset, rook)) ++wrong;
                }
                // Steps to the next subset of mask and returns to 0 after the full one. With mask
                // 101 in binary the values run 000, 001, 100, 101, 000. Since 0 is both the first
                // subset and the end mark, the loop has to test at the bottom.
                subset = (subset - mask) & mask;
            } while (subset);
            CHECK_MSG(subsets == used, where);
            CHECK_MSG(out_of_range == 0 && repeats == 0, where);
            CHECK_MSG(wrong == 0, where + ": " + std::to_string(wrong) + " wrong entries");

            std::size_t zero_used = 0, nonzero_unused = 0;
            for (std::size_t i = 0; i < TABLE_SIZE; ++i) {
                // A slider attacks at least one square from anywhere on the board, even from a
                // corner, so a zero in the used part means an entry that was not filled.
                if (i < used && table[i] == 0) ++zero_used;
                if (i >= used && table[i] != 0) ++nonzero_unused;
            }
            CHECK_MSG(zero_used == 0 && nonzero_unused == 0, where);
        }
    }
    // Corner bishops use entries 0 to 63 only, corner rooks all 4096.
    for (unsigned corner : {0u, 7u, 56u, 63u}) {
        CHECK(generator.attack_table(2 * corner + 1)[63] != 0);
        CHECK(generator.attack_table(2 * corner + 1)[64] == 0);
        CHECK(generator.attack_table(2 * corner)[4095] != 0);
    }
}

// The lookups with whole-board occupancies, where squares outside the mask must not matter.
void test_lookups(const MoveGenerator& generator) {
    // The fixed seed makes each run draw the same boards, so a failure can be repeated.
    std::mt19937_64 rng(7);
    std::size_t wrong = 0;
    for (int i = 0; i < 20000; ++i) {
        // Combining two random words leaves about a quarter of the squares occupied, and the third
        // word on every third board about an eighth, so both short and long rays occur.
        Bitboard occupancy = rng() & rng();
        if (i % 3 == 0) occupancy &= rng();
        unsigned s = static_cast<unsigned>(rng() % 64);
        if (generator.slider_attacks(ROOK_KIND, s, occupancy) != slow_attacks(s, occupancy, true))
            ++wrong;
        if (generator.slider_attacks(BISHOP_KIND, s, occupancy) !=
            slow_attacks(s, occupancy, false))
            ++wrong;
    }
    CHECK_EQ(wrong, std::size_t{0});
}

// Fixed examples of the whole path from blockers to index to attack set. An index depends on the
// magic numbers, so replacing one can fail this test although the new table is consistent in
// itself.
void test_worked_values(const MoveGenerator& generator) {
    struct Worked {
        unsigned table;
        Bitboard blockers;
        unsigned index;
        Bitboard entry;
    };
    // An even table number is a rook and an odd one a bishop, on square table / 2: 54 is the rook
    // on d4, 5 the bishop on c1. With a blocker on e3 that bishop attacks b2, a3, d2 and e3, which
    // is 0x110A00.
    const Worked worked[] = {
        {0, 0, 0, 0x01010101010101FE},
        {1, 0, 0, 0x8040201008040200},
        {0, ROOK_MASKS[0], 4071, 0x0000000000000102},
        {0, bits({"b1", "c1", "d1", "e1", "f1", "g1", "a2", "a7"}), 690, 0x0000000000000102},
        {54, bits({"d6", "f4"}), 64, 0x0000080837080808},
        {5, bits({"e3"}), 16, 0x0000000000110A00},
        {5, bits({"b2", "d2"}), 2, 0x0000000000000A00},
    };
    for (const Worked& w : worked) {
        unsigned s = w.table / 2;
        bool rook = w.table % 2 == 0;
        CHECK_EQ(magic_index(s, w.blockers, rook), w.index);
        CHECK_EQ(generator.attack_table(w.table)[w.index], w.entry);
        Bitboard looked_up = rook ? generator.slider_attacks(ROOK_KIND, s, w.blockers)
                                  : generator.slider_attacks(BISHOP_KIND, s, w.blockers);
        CHECK_EQ(looked_up, w.entry);
    }
    // The start position's full occupancy gives the same a1 rook index as its mask part.
    Board start = Board::from_fen(START_FEN);
    // Of the start position only b1 to g1, a2 and a7 lie in the a1 rook mask. That is the blocker
    // set of the fourth row above, so the index must be 690 again.
    CHECK_EQ(magic_index(0, start.occupancy(), true), 690u);
}

// Kind 3 selects rook data, every other kind bishop data; two generators are identical.
void test_table_builder(const MoveGenerator& generator) {
    std::vector<Bitboard> table(TABLE_SIZE);
    for (unsigned s : {0u, 27u, 45u, 63u}) {
        for (unsigned kind : {0u, 2u, 5u}) {
            // The table is cleared before every build because the comparison runs over all its
            // entries, the unused ones included, and leftovers from the previous build would blur
            // it.
            std::fill(table.begin(), table.end(), 0);
            rook_bishop_moves(s, get_bishop_cross(s), kind, table.data());
            CHECK(std::equal(table.begin(), table.end(), generator.attack_table(2 * s + 1)));
        }
        std::fill(table.begin(), table.end(), 0);
        rook_bishop_moves(s, rook_mask(s), ROOK_KIND, table.data());
        CHECK(std::equal(table.begin(), table.end(), generator.attack_table(2 * s)));
    }
    MoveGenerator second;
    // One comparison from table 0 covers everything, which relies on the tables lying one after
    // another in a single block.
    CHECK(std::memcmp(second.attack_table(0), generator.attack_table(0),
                      TABLE_COUNT * TABLE_SIZE * sizeof(Bitboard)) == 0);
}

// ---------------------------------------------------------------------------------------
// Move values and text

std::string parse(const std::string& text, ChessMove& move) {
    std::string error;
    // A refusal comes back from from_str as false plus a text, a fault as an exception. Rethrowing
    // the refusal lets outcome_of describe both, so the tests can compare a single string.
    std::string outcome = outcome_of([&] {
        if (!ChessMove::from_str(text, move, error)) {
            throw ChessError(ChessError::Kind::invalid_move, error);
        }
    });
    return outcome;
}

void test_chess_move() {
    // Each call picks out one check. In the second all three arguments are bad and FROM is the one
    // reported; in the fourth 65535 would pass as square 63 if it were cut to six bits first.
    CHECK_EQ(outcome_of([] { ChessMove::new_move(0, 64, 0); }), fault("Invalid TO int"));
    CHECK_EQ(outcome_of([] { ChessMove::new_move(64, 64, 16); }), fault("Invalid FROM int"));
    CHECK_EQ(outcome_of([] { ChessMove::new_move(63, 63, 16); }), fault("Invalid SPECIAL int"));
    CHECK_EQ(outcome_of([] { ChessMove::new_move(65535, 0, 0); }), fault("Invalid FROM int"));
    CHECK_EQ(ChessMove::new_move(63, 63, 15).encoded, std::uint16_t{0xFFFF});
    CHECK_EQ(ChessMove::new_move(4, 6, SPECIAL_CASTLE).encoded, std::uint16_t{0x3184});
    CHECK_EQ(ChessMove::new_move(4, 2, SPECIAL_CASTLE).encoded, std::uint16_t{0x3084});
    CHECK_EQ(ChessMove::new_move(60, 62, SPECIAL_CASTLE).encoded, std::uint16_t{0x3FBC});
    CHECK_EQ(ChessMove::new_move(60, 58, SPECIAL_CASTLE).encoded, std::uint16_t{0x3EBC});
    CHECK_EQ(ChessMove(0x3184).text(), std::string("e1g1"));
    CHECK_EQ(ChessMove(0x3EBC).text(), std::string("e8c8"));

    // The expected values are from + 64 * to + 4096 * code. For e7e8q that is 52 + 64 * 60 + 4096
    // * 7 = 0x7F34. Castling text such as e1g1 gets code 0, because the parser sees no board.
    const std::pair<const char*, std::uint16_t> parsed[] = {
        {"e2e4", 0x070C},  {"a1h8", 0x0FC0},  {"h8a1", 0x003F},
        {"e7e8q", 0x7F34}, {"e7e8Q", 0x7F34}, {"a7a8n", 0x4E30},
        {"a7a8b", 0x5E30}, {"a7a8R", 0x6E30}, {"e1g1", 0x0184},
    };
    for (const auto& [text, encoded] : parsed) {
        ChessMove move{0};
        CHECK_EQ(parse(text, move), std::string());
        CHECK_EQ(move.encoded, encoded);
    }
    ChessMove e2e4{0};
    parse("e2e4", e2e4);
    CHECK(e2e4.from() == 12 && e2e4.to() == 28 && e2e4.special() == 0);
    CHECK_EQ(ChessMove(0x7F34).text(), std::string("e7e8q"));

    const std::string notation =
        "move: Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: ";
    // Several texts are wrong in more than one way and pin down which error wins. A wrong length
    // comes before everything, a bad fifth character before bad squares, and the from square
    // before the to square.
    const std::pair<std::string, std::string> refused[] = {
        {"e2e", notation + "e2e"},
        {"e2e4qq", notation + "e2e4qq"},
        {"", notation},
        {"e2e4k", "move: Unsupported promotion type"},
        {"e2e4 ", "move: Unsupported promotion type"},
        {"i2e4x", "move: Unsupported promotion type"},
        {"i2e4q", fault("assertion failed: from_file <= 7")},
        {"E2E4", fault("assertion failed: from_file <= 7")},
        {"e9e4", fault("assertion failed: from_rank <= 7")},
        {"e0e4", fault("assertion failed: from_rank <= 7")},
        {"e2i4", fault("assertion failed: to_file <= 7")},
        {"e2e9", fault("assertion failed: to_rank <= 7")},
        {"e2`4", fault("assertion failed: to_file <= 7")},
        {"a1\xC5\xA1", fault("Index out of range: move text has fewer than four characters")},
    };
    for (const auto& [text, expected] : refused) {
        ChessMove move{0};
        CHECK_EQ(parse(text, move), expected);
    }

    // Every move with code 0 or 4 to 7 reads back from its text; codes 1 to 3 print like 0.
    std::size_t mismatches = 0;
    // The 0x8000 values are every pair of squares with each code from 0 to 7; codes from 8 up have
    // no text and are tested after the loop.
    for (unsigned raw = 0; raw < 0x8000; ++raw) {
        ChessMove move(static_cast<std::uint16_t>(raw)), back{0};
        std::string text = move.text();
        unsigned code = move.special();
        if (text.size() != (code >= SPECIAL_PROMOTE_KNIGHT ? 5u : 4u)) ++mismatches;
        if (!parse(text, back).empty()) ++mismatches;
        unsigned expected = code >= 1 && code <= 3 ? raw & 0x0FFF : raw;
        if (back.encoded != expected) ++mismatches;
    }
    CHECK_EQ(mismatches, std::size_t{0});
    for (unsigned code = 8; code < 16; ++code) {
        ChessMove move = ChessMove::new_move(12, 28, static_cast<std::uint16_t>(code));
        CHECK(outcome_of([&] { move.text(); }).rfind("fault: ", 0) == 0);
    }
}

// ---------------------------------------------------------------------------------------
// The attack test

Board board_of(const char* fen) { return Board::from_fen(fen); }

void test_square_in_check(const MoveGenerator& g) {
    // The third argument is the side whose square is tested, 1 for white, and the attackers are
    // the other side's pieces. So f3 with side 0 asks whether white attacks it, and in the start
    // position it does.
    Board start = board_of(START_FEN);
    CHECK(!g.square_in_check(start, sq("e1"), 1));
    CHECK(!g.square_in_check(start, sq("e8"), 0));
    CHECK(g.square_in_check(start, sq("f3"), 0));
    CHECK(g.square_in_check(start, sq("f6"), 1));

    struct Case {
        const char* fen;
        const char* square;
        unsigned side;
        bool attacked;
    };
    // Most rows come in pairs that differ in one detail: the colour, a blocker or the direction of
    // a pawn. Several put a piece where a step in square numbers would run over the board's edge,
    // so a missing wrap test shows up as a false attack.
    const Case cases[] = {
        {"8/8/8/8/8/8/7n/8 w - -", "a1", 1, false},  // h2 is a wrapped +15 step from a1
        {"8/8/8/8/8/1n6/8/8 w - -", "a1", 1, true},
        {"8/8/8/8/4P3/8/8/8 w - -", "d5", 0, true},
        {"8/8/8/8/4P3/8/8/8 w - -", "f5", 0, true},
        {"8/8/4P3/8/8/8/8/8 w - -", "d5", 0, false},
        {"8/8/4P3/8/8/8/8/8 w - -", "f5", 0, false},
        {"8/8/8/8/4P3/8/8/8 w - -", "d5", 1, false},  // white pieces do not attack for white
        {"8/8/p7/8/8/8/8/8 w - -", "h4", 1, false},   // a6 is a wrapped +9 step from h4
        {"8/8/8/6p1/8/8/8/8 w - -", "h4", 1, true},
        {"8/8/8/8/8/8/p7/8 w - -", "b1", 1, true},
        {"8/8/8/8/8/8/P7/8 w - -", "b1", 0, false},  // white pawns capture upwards
        {"4r3/8/8/8/8/8/8/8 w - -", "e1", 1, true},
        {"4r3/8/8/4P3/8/8/8/8 w - -", "e1", 1, false},
        {"4r3/8/8/8/4p3/8/8/8 w - -", "e1", 1, false},
        {"4r3/8/8/8/8/8/8/8 w - -", "d1", 1, false},
        {"4r3/8/8/8/8/8/8/8 w - -", "f7", 1, false},  // rooks do not attack diagonally
        {"8/8/8/8/8/8/8/b7 w - -", "h8", 1, true},
        {"8/8/8/8/8/8/8/b7 w - -", "a8", 1, false},  // bishops do not attack orthogonally
        {"8/8/8/3q4/8/8/8/8 w - -", "d1", 1, true},
        {"8/8/8/3q4/8/8/8/8 w - -", "a5", 1, true},
        {"8/8/8/3q4/8/8/8/8 w - -", "h1", 1, true},
        {"8/8/8/3q4/8/8/8/8 w - -", "e3", 1, false},
        {"8/8/8/3Q4/8/8/8/8 w - -", "a8", 2, true},  // any side other than 1 means black
        {"8/8/8/4k3/8/4K3/8/8 w - -", "e4", 1, true},
        {"8/8/8/4k3/8/4K3/8/8 w - -", "d4", 1, true},
        {"8/8/8/4k3/8/4K3/8/8 w - -", "f4", 1, true},
        {"8/8/8/4k3/8/4K3/8/8 w - -", "d3", 1, false},
        {"8/8/8/4k3/8/4K3/8/8 w - -", "e4", 0, true},
        {"7k/8/8/8/8/8/8/K7 w - -", "h1", 1, false},  // a king's -1 step does not wrap
        {"8/8/8/8/8/8/8/7k w - -", "a2", 1, false},
    };
    for (const Case& c : cases) {
        Board b = board_of(c.fen);
        CHECK_MSG(g.square_in_check(b, sq(c.square), c.side) == c.attacked,
                  std::string(c.fen) + " " + c.square);
    }

    // The piece on the tested square, of either colour, never changes the answer.
    std::mt19937_64 rng(11);
    std::size_t changed = 0;
    for (int i = 0; i < 3000; ++i) {
        Board b;
        for (auto& bb : b.bitboards) bb = rng() & rng() & rng();
        unsigned s = static_cast<unsigned>(rng() % 64);
        unsigned side = static_cast<unsigned>(rng() % 2);
        // The tested square is emptied on every bitboard first. The answer for the empty square is
        // then the baseline for each of the piece kinds put on it in turn.
        for (auto& bb : b.bitboards) bb &= ~square_bit(s);
        bool empty = g.square_in_check(b, s, side);
        for (unsigned piece = 0; piece < PIECE_COUNT; ++piece) {
            Board occupied = b;
            occupied.bitboards[piece] |= square_bit(s);
            if (g.square_in_check(occupied, s, side) != empty) ++changed;
        }
    }
    CHECK_EQ(changed, std::size_t{0});

    // Square 64 stands for a missing king: knights on b7 or c8, or a white pawn on b8, still
    // answer, anything else is a fault.
    const std::string out_of_range = "fault: Index out of range: square 64";
    // The squares follow from steps down from 64: b7 is 49 = 64 - 15 and c8 is 58 = 64 - 6, both
    // knight steps, and b8 is 57 = 64 - 7, a white pawn's capture. The square name stays empty
    // because NO_SQUARE is passed instead and sq must not see it.
    const Case beyond[] = {
        {"8/1n6/8/8/8/8/8/8 w - -", "", 1, true}, {"2n5/8/8/8/8/8/8/8 w - -", "", 1, true},
        {"8/1N6/8/8/8/8/8/8 w - -", "", 0, true}, {"2N5/8/8/8/8/8/8/8 w - -", "", 0, true},
        {"1P6/8/8/8/8/8/8/8 w - -", "", 0, true},
    };
    for (const Case& c : beyond) {
        Board b = board_of(c.fen);
        CHECK_MSG(g.square_in_check(b, NO_SQUARE, c.side), c.fen);
    }
    // No piece here attacks square 64 by a knight step or pawn capture, so the call must throw; a
    // plain false would leave outcome_of with "" and fail the check. The attacked field is not
    // used.
    const Case faulting[] = {
        {"1p6/8/8/8/8/8/8/8 w - -", "", 1, false},  // black pawns step upwards from 64
        {"1p6/8/8/8/8/8/8/8 w - -", "", 0, false},
        {"1N6/8/8/8/8/8/8/8 w - -", "", 0, false},   // b8 is not a knight step from 64
        {"8/1N6/8/8/8/8/8/8 w - -", "", 1, false},   // white knights do not attack for white
        {"8/6n1/7n/8/8/8/8/8 w - -", "", 1, false},  // g7 and h6 wrap from 64
        {"k6q/8/8/8/8/8/8/8 w - -", "", 1, false},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - -", "", 1, false},
    };
    for (const Case& c : faulting) {
        Board b = board_of(c.fen);
        CHECK_EQ(outcome_of([&] { g.square_in_check(b, NO_SQUARE, c.side); }), out_of_range);
    }
}

// ---------------------------------------------------------------------------------------
// Legal move list: exact lists and the fast filter against make/test/unmake

std::vector<std::string> legal_texts(const MoveGenerator& g, Board& b) {
    // legal_moves writes into the caller's array, which is given room for MAX_CANDIDATES moves.
    // The order is kept, as the exact lists depend on it.
    ChessMove moves[MAX_CANDIDATES];
    std::size_t n = g.legal_moves(b, moves);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(moves[i].text());
    return out;
}

void test_exact_lists(const MoveGenerator& g) {
    using List = std::vector<std::string>;
    Board start = board_of(START_FEN);
    // The order is compared as well as the moves, so a generator that lists the same moves
    // differently fails here. Further down, fixed positions such as moves[5] rely on this order
    // too.
    CHECK(legal_texts(g, start) ==
          List({"b1c3", "b1a3", "g1h3", "g1f3", "a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4",
                "d2d3", "d2d4", "e2e3", "e2e4", "f2f3", "f2f4", "g2g3", "g2g4", "h2h3", "h2h4"}));
    Board castles = board_of("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -");
    CHECK(legal_texts(g, castles) ==
          List({"e1e2", "e1f1", "e1d1", "e1f2", "e1d2", "e1g1", "e1c1", "a1b1", "a1c1",
                "a1d1", "a1a2", "a1a3", "a1a4", "a1a5", "a1a6", "a1a7", "a1a8", "h1f1",
                "h1g1", "h1h2", "h1h3", "h1h4", "h1h5", "h1h6", "h1h7", "h1h8"}));
    Board kings = board_of("8/8/8/4k3/8/4K3/8/8 w - -");
    // The black king on e5 covers d4, e4 and f4, which leaves five of the eight king steps.
    CHECK(legal_texts(g, kings) == List({"e3e2", "e3f3", "e3d3", "e3d2", "e3f2"}));
    Board promotion = board_of("8/P7/8/8/8/8/8/k6K w - -");
    CHECK(legal_texts(g, promotion) ==
          List({"h1h2", "h1g1", "h1g2", "a7a8n", "a7a8b", "a7a8r", "a7a8q"}));

    // The generator's castling moves carry code 3, en passant code 1, double steps code 2.
    ChessMove moves[MAX_CANDIDATES];
    std::size_t n = g.legal_moves(castles, moves);
    // The five king steps come first, so the two castling moves are at 5 and 6, king side before
    // queen side.
    CHECK(n == 26 && moves[5].encoded == 0x3184 && moves[6].encoded == 0x3084);
    Board black = board_of("r3k2r/8/8/8/8/8/8/R3K2R b KQkq -");
    n = g.legal_moves(black, moves);
    CHECK(n == 26 && moves[5].encoded == 0x3FBC && moves[6].encoded == 0x3EBC);
    Board ep = board_of("rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3");
    n = g.legal_moves(ep, moves);
    CHECK(n == 30 && moves[0].text() == "e8d7");
    std::size_t first_pawn = 0;
    while (first_pawn < n && moves[first_pawn].from() != sq("d4")) ++first_pawn;
    // The bound comes first because both entries are read next; if no move starts on d4,
    // first_pawn ends at n and the check fails without reading past the list.
    CHECK(first_pawn + 1 < n &&
          moves[first_pawn] == ChessMove::make(sq("d4"), sq("e3"), SPECIAL_EN_PASSANT) &&
          moves[first_pawn + 1] == ChessMove::make(sq("d4"), sq("d3"), SPECIAL_NONE));
    n = g.legal_moves(start, moves);
    CHECK(n == 20 && moves[5] == ChessMove::make(sq("a2"), sq("a4"), SPECIAL_DOUBLE_PUSH));
}

// How one filter ended: the encoded moves in order, or an error with no moves, as the list is
// stored only after the generator has returned. The default comparison therefore covers order,
// special codes and error text together.
struct Outcome {
    std::vector<std::uint16_t> moves;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

bool same_board(const Board& a, const Board& b) {
    if (a.bitboards != b.bitboards || a.flags != b.flags) return false;
    // Equal sizes are settled before the loop, which indexes both stacks by the first one's size.
    if (a.move_history.size() != b.move_history.size()) return false;
    for (std::size_t i = 0; i < a.move_history.size(); ++i) {
        if (a.move_history[i].prev_flags != b.move_history[i].prev_flags ||
            a.move_history[i].changed_mask != b.move_history[i].changed_mask) {
            return false;
        }
    }
    return a.bitboard_history == b.bitboard_history;
}

// Gives the raw bitboards and flags and not a FEN, because these tests use boards with two pieces
// on one square, which a FEN cannot express.
std::string describe(const Board& b) {
    std::string out = "bitboards";
    for (Bitboard bb : b.bitboards) {
        out += ' ';
        out += show(bb);
    }
    out += " flags ";
    out += show(b.flags);
    out += " history ";
    out += std::to_string(b.move_history.size());
    return out;
}

// Runs the generator's list (which decides legality from checks and pins on well-formed
// positions) and the literal filter, which makes every candidate, tests the king and takes it
// back, on the same board: same moves in the same order, or the same error, and the board
// exactly as before, stacks included.
class Differential {
public:
    explicit Differential(const MoveGenerator& g) : g_(g) {}

    // Compares the two filters on `board` and returns the fast one's moves.
    Outcome run(Board& board, const char* source) {
        // Kept as the reference for the restore checks, as the text of a failure and as the state
        // to go back to when a filter leaves the board changed.
        const Board before = board;
        Outcome fast, slow;
        fast.error = outcome_of([&] {
            std::size_t n = g_.legal_moves(board, buffer_);
            fast.moves.assign(n, 0);
            for (std::size_t i = 0; i < n; ++i) fast.moves[i] = buffer_[i].encoded;
        });
        bool fast_restored = same_board(board, before);
        std::string counted = outcome_of([&] {
            std::size_t n = g_.count_legal_moves(board);
            // A wrong count is thrown as a fault so that it ends up in counted. The comparison
            // below then handles every case: both succeed with "", or both must fail with the same
            // text.
            if (n != fast.moves.size()) throw ChessError::fault("count " + std::to_string(n));
        });
        const bool count_agrees = counted == fast.error;
        fast_restored = fast_restored && same_board(board, before);
        slow.error = outcome_of([&] {
            std::size_t n = g_.candidate_moves(board, buffer_);
            // filter_by_making works within the same buffer and returns how many moves it kept.
            n = g_.filter_by_making(board, buffer_, n);
            slow.moves.assign(n, 0);
            for (std::size_t i = 0; i < n; ++i) slow.moves[i] = buffer_[i].encoded;
        });
        bool slow_restored = same_board(board, before);
        ++positions_;
        if (!fast.error.empty()) ++errors_;
        const bool same = fast == slow, restored = fast_restored && slow_restored;
        std::string context;
        // The description is built only when something failed, since this runs for many thousands
        // of positions.
        if (!same || !restored || !count_agrees) {
            context = source;
            context += ": ";
            context += describe(before);
        }
        // shown_ advances only on a mismatch, because && skips the right side otherwise, so full
        // lists are printed for the first ten mismatches.
        if (!same && shown_++ < 10) {
            std::vector<ChessMove> f(fast.moves.begin(), fast.moves.end());
            std::vector<ChessMove> s(slow.moves.begin(), slow.moves.end());
            context += "\n  fast [" + fast.error + "] " + move_list(f.data(), f.size());
            context += "\n  slow [" + slow.error + "] " + move_list(s.data(), s.size());
        }
        CHECK_MSG(same, context);
        CHECK_MSG(restored, context);
        CHECK_MSG(count_agrees, context + " count_legal_moves: " + counted);
        // Puts the board right after a failed restore, so that one fault is not reported again at
        // each later move of the game.
        if (!(fast_restored && slow_restored)) board = before;
        return fast;
    }

    long positions() const { return positions_; }
    long errors() const { return errors_; }

private:
    // Held by reference, so the generator must outlive this object.
    const MoveGenerator& g_;
    ChessMove buffer_[MAX_CANDIDATES];
    long positions_ = 0, errors_ = 0, shown_ = 0;
};

// The first six positions match the rows of expected in test_perft by index, so new ones belong at
// the end. The differential test starts games from all of them.
const char* const PERFT_FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq -",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ -",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -",
    // Rich in en passant, pins along ranks, promotions and checks.
    "8/8/8/2k5/2pP4/8/B7/4K3 b - d3",
    "8/8/8/8/k2Pp2Q/8/8/3K4 b - d3",
    "4k3/8/8/KPp4r/8/8/8/8 w - c6",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - -",
    "r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq -",
    "3k4/3p4/8/K1P4r/8/8/8/8 b - -",
    "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3",
    "8/5bk1/8/2Pp4/8/1K6/8/8 w - d6",
};

// Leaves of the legal move tree, counted with the make/test/unmake filter only.
std::uint64_t slow_perft(const MoveGenerator& g, Board& board, unsigned depth) {
    ChessMove moves[MAX_CANDIDATES];
    std::size_t n = g.filter_by_making(board, moves, g.candidate_moves(board, moves));
    // At the last level the legal moves are the leaves, so they are counted without being made.
    // The depth must be at least 1: starting from 0 would miss this test and wrap in depth - 1.
    if (depth == 1) return n;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        board.push_move(moves[i]);
        total += slow_perft(g, board, depth - 1);
        board.pop_move();
    }
    return total;
}

void test_perft(const MoveGenerator& g) {
    const std::uint64_t expected[6][3] = {
        {20, 400, 8902}, {48, 2039, 97862}, {14, 191, 2812},
        {6, 264, 9467},  {44, 1486, 62379}, {46, 2079, 89890},
    };
    for (int i = 0; i < 6; ++i) {
        for (unsigned depth = 1; depth <= 3; ++depth) {
            Board b = board_of(PERFT_FENS[i]);
            std::string fen = b.fen();
            std::uint64_t slow = 0, fast = 0;
            // Both counts run on the same board, the slow one first, so a move it failed to take
            // back would also upset the fast one.
            CHECK_EQ(outcome_of([&] { slow = slow_perft(g, b, depth); }), std::string());
            CHECK_EQ(outcome_of([&] { fast = g.perft(b, depth); }), std::string());
            CHECK_MSG(slow == expected[i][depth - 1], PERFT_FENS[i]);
            CHECK_MSG(fast == expected[i][depth - 1], PERFT_FENS[i]);
            // Every push must have been matched by a pop: the position reads as before and the
            // undo stack is empty again.
            CHECK(b.fen() == fen && b.move_history.empty());
        }
    }
}

class Random {
public:
    explicit Random(std::uint64_t seed) : rng_(seed) {}
    // n must not be 0, as it is the divisor. The result lies in 0 to n - 1, so chance(40) is true
    // for 40 of the 100 possible values.
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    Bitboard word() { return rng_(); }

private:
    std::mt19937_64 rng_;
};

// Plays a random game, comparing the filters at every node; captures and promotions are
// preferred now and then so that games reach sparse, tactical positions.
void random_game(Differential& d, Random& r, Board board, unsigned plies, const char* source) {
    // The board was passed by value, so the moves made here do not reach the caller's copy. A game
    // ends early on an error or when no legal move is left.
    for (unsigned ply = 0; ply < plies; ++ply) {
        Outcome o = d.run(board, source);
        if (!o.error.empty() || o.moves.empty()) return;
        std::vector<std::uint16_t> forcing;
        // Taken before the move is made: a destination that is occupied now means a capture. An
        // en-passant target is empty, so that move is recognised by its code.
        const Bitboard occupied = board.occupancy();
        for (std::uint16_t m : o.moves) {
            ChessMove move(m);
            if ((occupied & square_bit(move.to())) || move.special() >= SPECIAL_PROMOTE_KNIGHT ||
                move.special() == SPECIAL_EN_PASSANT) {
                forcing.push_back(m);
            }
        }
        // If there are forcing moves, four times in ten the choice is limited to them; otherwise
        // it is made from the whole list, forcing moves included.
        const auto& pool = !forcing.empty() && r.chance(40) ? forcing : o.moves;
        board.push_move(ChessMove(pool[r.below(static_cast<unsigned>(pool.size()))]));
    }
}

// Malformed and odd positions. `shared` allows squares with two pieces; kings are placed
// by count, so a side may have none, one or several.
Board random_position(Random& r) {
    Board b;
    const bool shared = r.chance(15);
    Bitboard used = 0;
    auto place = [&](unsigned piece, unsigned square) {
        // Unless sharing is allowed, a piece meant for a taken square is dropped without a new
        // try, so a board can end up with fewer pieces than were asked for.
        if (!shared && (used & square_bit(square))) return;
        b.bitboards[piece] |= square_bit(square);
        used |= square_bit(square);
    };
    auto random_square = [&] { return r.below(64); };

    const bool white = r.chance(50);
    const unsigned own = white ? WHITE_OFFSET : BLACK_OFFSET;
    // Gives the other side's offset because white's is 0: for white to move BLACK_OFFSET - 0, for
    // black to move 0.
    const unsigned opponent = BLACK_OFFSET - own;
    const unsigned own_kings = r.chance(80) ? 1 : r.below(4);
    const unsigned their_kings = r.chance(75) ? 1 : r.below(3);

    // Kings on their castling squares with rooks in the corners, some of the time.
    if (r.chance(35)) {
        place(WHITE_KING, 4);
        place(BLACK_KING, 60);
        for (unsigned corner : {0u, 7u, 56u, 63u}) {
            if (r.chance(70)) place(corner < 8 ? WHITE_ROOK : BLACK_ROOK, corner);
        }
    }
    if (r.chance(25)) {  // kings side by side
        unsigned k = r.below(64);
        unsigned t = static_cast<unsigned>(step(k, KING_OFFSETS[r.below(8)]));
        // The neighbour is used only if step_ok accepts it, since adding an offset to a square on
        // the edge can leave the board or come out on its far side.
        if (step_ok(k, static_cast<std::uint16_t>(t), 1)) {
            place(own + KING, k);
            place(opponent + KING, t);
        }
    }
    // Starts from the kings already placed by the setups above and only tops up to the wanted
    // number; if there are enough, the loop does not run.
    for (unsigned i = std::popcount(b.bitboards[own + KING]); i < own_kings; ++i) {
        place(own + KING, random_square());
    }
    for (unsigned i = std::popcount(b.bitboards[opponent + KING]); i < their_kings; ++i) {
        place(opponent + KING, random_square());
    }
    if (own_kings == 0) b.bitboards[own + KING] = 0;

    // An en-passant setup: a pawn of the mover beside an opposing pawn that has just stepped
    // two squares, often with a slider on the same rank or diagonal as the mover's king.
    const unsigned ep_rank = white ? 4 : 3;
    if (r.chance(40)) {
        unsigned file = r.below(8);
        // On the a- and h-files there is just one neighbour. Elsewhere adding -1 to the unsigned
        // file wraps around to file - 1 as intended.
        unsigned side_file = file == 0 ? 1 : file == 7 ? 6 : file + (r.chance(50) ? 1 : -1);
        place(opponent + PAWN, 8 * ep_rank + file);
        place(own + PAWN, 8 * ep_rank + side_file);
        b.flags |= Flags{1} << ((white ? EP_WHITE_SHIFT : EP_BLACK_SHIFT) + file);
        // The square the pawn passed over lies one rank further on for the mover. With white to
        // move and file 3 the pawn is on d5 (35) and the target is d6 (43); with black to move
        // they are d4 (27) and d3 (19).
        unsigned target = white ? 8 * (ep_rank + 1) + file : 8 * (ep_rank - 1) + file;
        if (r.chance(20)) place(r.below(12), target);  // the target square holds a piece
        if (r.chance(50)) place(own + KING, 8 * ep_rank + r.below(8));
        if (r.chance(50)) place(opponent + (r.chance(50) ? ROOK : QUEEN), 8 * ep_rank + r.below(8));
        if (r.chance(40)) place(opponent + BISHOP, r.below(64));
    }

    const unsigned extra = r.below(r.chance(20) ? 40 : 14);
    for (unsigned i = 0; i < extra; ++i) {
        unsigned kind = r.below(5);  // pawns, knights, bishops, rooks and queens
        unsigned side = r.chance(50) ? own : opponent;
        place(side + kind, random_square());  // pawns may land on rank 1 or 8
    }
    // Repeated because the en-passant setup may have put a king of the mover back, and a side
    // meant to have none must reach the filters without one.
    if (own_kings == 0) b.bitboards[own + KING] = 0;

    if (white) b.flags |= WHITE_TO_MOVE;
    // Castling rights are drawn without looking at the pieces, so they may be set with no king or
    // rook on its home square.
    b.flags |= r.word() & CASTLE_MASK;
    // The en-passant flags are bits 5 to 20: 5 to 12 go with white to move and 13 to 20 with
    // black. These cases add to a flag set by the setup above, and half of the draws add nothing.
    switch (r.below(6)) {
        case 0: b.flags |= Flags{1} << (5 + r.below(16)); break;                // either range
        case 1: b.flags |= (r.word() << 5) & EP_MASK; break;                    // several bits
        case 2: b.flags |= Flags{1} << ((white ? 5 : 13) + r.below(8)); break;  // matching range
        default: break;
    }
    return b;
}

void test_differential(const MoveGenerator& g) {
    Differential d(g);
    Random r(20240611);

    for (const char* fen : PERFT_FENS) {
        for (int game = 0; game < 40; ++game) random_game(d, r, board_of(fen), 160, fen);
    }
    for (int i = 0; i < 12000; ++i) {
        Board b = random_position(r);
        // Most of these boards are compared once; the rest are played on for up to 12 plies, so
        // that odd positions are also seen after moves have changed them.
        random_game(d, r, b, r.chance(70) ? 1 : 12, "random position");
    }
    // Dense boards: every bitboard a random quarter of the squares, so most squares hold
    // several pieces and the candidate lists are long.
    for (int i = 0; i < 2000; ++i) {
        Board b;
        for (auto& bb : b.bitboards) bb = r.word() & r.word();
        // Half of the time one side gets exactly one king. With a random quarter of the squares as
        // kings this would hardly ever happen by chance.
        if (r.chance(50))
            b.bitboards[r.chance(50) ? WHITE_KING : BLACK_KING] = Bitboard{1} << r.below(64);
        b.flags = r.word() & (WHITE_TO_MOVE | CASTLE_MASK | EP_MASK);
        random_game(d, r, b, 3, "dense board");
    }
    // Positions of real games disturbed afterwards: flags rewritten, a king taken away, a
    // piece dropped onto an occupied square.
    for (int i = 0; i < 4000; ++i) {
        Board b = board_of(PERFT_FENS[r.below(std::size(PERFT_FENS))]);
        unsigned plies = r.below(30);
        for (unsigned p = 0; p < plies; ++p) {
            ChessMove moves[MAX_CANDIDATES];
            std::size_t n = g.legal_moves(b, moves);
            if (n == 0) break;
            // The moves stay on the undo stacks, so the filters also start from boards whose
            // history is not empty and must leave those entries alone.
            b.push_move(moves[r.below(static_cast<unsigned>(n))]);
        }
        switch (r.below(5)) {
            case 0: b.flags = (b.flags & ~EP_MASK) | ((r.word() << 5) & EP_MASK); break;
            case 1: b.flags ^= r.word() & CASTLE_MASK; break;
            case 2: b.bitboards[r.chance(50) ? WHITE_KING : BLACK_KING] = 0; break;
            // The piece is added only if the drawn square is occupied; otherwise the mask is 0 and
            // the board stays as it was.
            case 3: b.bitboards[r.below(12)] |= b.occupancy() & (Bitboard{1} << r.below(64)); break;
            default: b.bitboards[r.below(12)] |= Bitboard{1} << r.below(64); break;
        }
        random_game(d, r, b, 4, "disturbed game");
    }
    std::printf("differential: %ld positions, %ld ending in an error\n", d.positions(), d.errors());
    // The three loops of random boards give 18000 starting positions at least, so passing this
    // limit needs games that go on beyond their first position.
    CHECK(d.positions() > 20000);
    // Without a single error the comparison of error texts would have tested nothing.
    CHECK(d.errors() > 0);
}

// Runs one group of tests; an exception that escapes it counts as one failure.
template <typename F>
void group(const char* name, F&& f) {
    std::string escaped = outcome_of(f);
    if (!escaped.empty()) {
        // Counted here and not through record, so it is printed even after the limit of 60. The
        // rest of the group is skipped, but the following groups still run.
        ++failed;
        std::printf("FAIL %s: uncaught %s\n", name, escaped.c_str());
    }
}

}  // namespace

int main() {
    // One generator serves all groups and is const, so none of them can change the tables for the
    // next. The table tests come first because the later results depend on these lookups.
    const MoveGenerator generator;
    group("masks and shifts", [&] { test_masks_and_shifts(); });
    group("tables", [&] { test_tables(generator); });
    group("lookups", [&] { test_lookups(generator); });
    group("worked values", [&] { test_worked_values(generator); });
    group("table builder", [&] { test_table_builder(generator); });
    group("chess move", [&] { test_chess_move(); });
    group("square_in_check", [&] { test_square_in_check(generator); });
    group("exact lists", [&] { test_exact_lists(generator); });
    group("perft", [&] { test_perft(generator); });
    group("differential", [&] { test_differential(generator); });
    std::printf("%ld passed, %ld failed\n", passed, failed);
    // A nonzero status tells the calling script or build that a check failed.
    return failed == 0 ? 0 : 1;
}
