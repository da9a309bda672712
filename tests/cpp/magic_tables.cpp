// The magic attack tables against a slow ray walk, worked values, and the table builder.
#include <cstring>
#include <random>

#include "check.hpp"
#include "movegen/sliders.hpp"

namespace zelto::test {

namespace {
// ---------------------------------------------------------------------------------------
// Independent reference: rays walked on file and rank coordinates.

constexpr int ROOK_DIRECTIONS[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
constexpr int BISHOP_DIRECTIONS[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

bool on_board(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }

// The first blocker on each ray counts as attacked whatever its colour, since the occupancy does
// not tell the sides apart.
Bitboard slow_attacks(unsigned square, Bitboard occupancy, bool rook) {
    const auto& dirs = rook ? ROOK_DIRECTIONS : BISHOP_DIRECTIONS;
    Bitboard attacks = 0;
    for (const auto& d : dirs) {
        int f = static_cast<int>(square % 8) + d[0], r = static_cast<int>(square / 8) + d[1];
        while (on_board(f, r)) {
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
        // Looks one square ahead, so the edge square is never added: a blocker there could not
        // shorten the ray. For a rook on a1 this leaves b1 to g1 and a2 to a7, twelve squares.
        while (on_board(f + d[0], r + d[1])) {
            mask |= Bitboard{1} << (8 * r + f);
            f += d[0];
            r += d[1];
        }
    }
    return mask;
}

// Works out the table index from the published arrays without calling slider_attacks(), so a wrong
// index and a wrong entry show up separately.
unsigned magic_index(unsigned square, Bitboard occupancy, bool rook) {
    Bitboard mask = rook ? ROOK_MASKS[square] : BISHOP_MASKS[square];
    Bitboard magic = rook ? ROOK_MAGICS[square] : BISHOP_MAGICS[square];
    unsigned shift = (rook ? ROOK_SHIFTS[square] : BISHOP_SHIFTS[square]) & 63;
    // The product wraps modulo 2^64 and the shift keeps its top bits: a shift of 52 leaves 12
    // bits, an index from 0 to 4095.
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
        // The shift is 64 less the number of mask squares. A rook's mask has 12 squares in a
        // corner, 11 on another edge square and 10 elsewhere.
        unsigned rook_shift = file_edge && rank_edge ? 52 : file_edge || rank_edge ? 53 : 54;
        bool centre = (f == 3 || f == 4) && (r == 3 || r == 4);
        bool ring = f >= 2 && f <= 5 && r >= 2 && r <= 5;
        // Bishop masks have 6 squares in the corners, 9 on the four centre squares, 7 on the ring
        // around them and 5 elsewhere. The centre lies inside the ring too, so it has to be tested
        // first.
        unsigned bishop_shift = file_edge && rank_edge ? 58 : centre ? 55 : ring ? 57 : 59;
        CHECK_MSG(ROOK_SHIFTS[s] == rook_shift, where);
        CHECK_MSG(BISHOP_SHIFTS[s] == bishop_shift, where);
        CHECK_MSG(ROOK_SHIFTS[s] == 64 - std::popcount(ROOK_MASKS[s]), where);
        CHECK_MSG(BISHOP_SHIFTS[s] == 64 - std::popcount(BISHOP_MASKS[s]), where);
    }
    CHECK_EQ(ROOK_MASKS[sq("a1")], Bitboard{0x000101010101017E});
    CHECK_EQ(ROOK_MASKS[sq("e1")], Bitboard{0x001010101010106E});
    CHECK_EQ(ROOK_MASKS[sq("d4")], Bitboard{0x0008080876080800});
    CHECK_EQ(get_bishop_cross(sq("a1")), Bitboard{0x0040201008040200});
    CHECK_EQ(get_bishop_cross(sq("d4")), Bitboard{0x0040221400142200});
    // The same mask as the line above, named by squares: nine of them, which agrees with the shift
    // of 55 for d4.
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
            const std::size_t used = std::size_t{1} << std::popcount(mask);
            // Tables alternate by square, rook at 2 * s and bishop at 2 * s + 1, so d4, square 27,
            // has tables 54 and 55.
            const Bitboard* table = generator.attack_table(2 * s + (rook ? 0 : 1));
            std::fill(seen.begin(), seen.end(), 0);
            std::size_t subsets = 0, out_of_range = 0, repeats = 0, wrong = 0;
            Bitboard subset = 0;
            do {
                ++subsets;
                unsigned index = magic_index(s, subset, rook);
                // An index past the used part is only counted, as it could also lie beyond the end
                // of seen and of the table.
                if (index >= used) {
                    ++out_of_range;
                } else {
                    // Adds 1 if an earlier subset had this index. With no repeats, none out of
                    // range and as many subsets as used entries, each index is hit exactly once.
                    repeats += seen[index];
                    seen[index] = 1;
                    if (table[index] != slow_attacks(s, subset, rook)) ++wrong;
                }
                // Steps to the next subset of the mask in ascending order: for mask 101 in binary
                // it goes 000, 001, 100, 101 and back to 000. The empty subset is both the first
                // and the end mark, hence the do loop.
                subset = (subset - mask) & mask;
            } while (subset);
            CHECK_MSG(subsets == used, where);
            CHECK_MSG(out_of_range == 0 && repeats == 0, where);
            CHECK_MSG(wrong == 0, where + ": " + std::to_string(wrong) + " wrong entries");

            std::size_t zero_used = 0, nonzero_unused = 0;
            for (std::size_t i = 0; i < TABLE_SIZE; ++i) {
                // A rook or bishop attacks at least one square from anywhere on the board, so a
                // zero in the used part means an entry that was not filled.
                if (i < used && table[i] == 0) ++zero_used;
                if (i >= used && table[i] != 0) ++nonzero_unused;
            }
            CHECK_MSG(zero_used == 0 && nonzero_unused == 0, where);
        }
    }
    // Corner bishops use entries 0 to 63 only, corner rooks all 4096.
    for (unsigned corner : {0u, 7u, 56u, 63u}) {
        // A corner bishop's mask has 6 squares, so 63 is its last used entry and 64 the first
        // unused one.
        CHECK(generator.attack_table(2 * corner + 1)[63] != 0);
        CHECK(generator.attack_table(2 * corner + 1)[64] == 0);
        CHECK(generator.attack_table(2 * corner)[4095] != 0);
    }
}

// The lookups with whole-board occupancies, where squares outside the mask must not matter.
void test_lookups(const MoveGenerator& generator) {
    // The fixed seed gives the same positions on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    std::size_t wrong = 0;
    for (int i = 0; i < 20000; ++i) {
        // Joining two random words with & leaves about 16 occupied squares, and a third leaves
        // about 8, so both fuller and emptier boards are tried.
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

// A slider is hemmed in exactly when every square next to it along its lines holds one of its
// own pieces: with every square occupied, its attacks are those neighbours.
void test_unhemmed() {
    std::mt19937_64 rng(11);
    std::size_t wrong = 0;
    for (int i = 0; i < 2000; ++i) {
        // Here | fills about 48 squares, so that hemmed-in sliders turn up often; odd rounds thin
        // this to about 24.
        Bitboard own = rng() | rng();
        if (i % 2) own &= rng();
        for (unsigned s = 0; s < 64; ++s) {
            for (bool rook : {true, false}) {
                // On a full board each ray stops at its first square, so this asks whether a
                // neighbour on the slider's lines is not an own piece. Rays that leave the board
                // at once add nothing, so edge squares need fewer blockers.
                const bool hemmed = (slow_attacks(s, ~Bitboard{0}, rook) & ~own) == 0;
                const bool free = (unhemmed(rook ? ROOK_KIND : BISHOP_KIND, own) >> s) & 1;
                // The two answers must be opposites, so equal values count as one error.
                wrong += hemmed == free;
            }
        }
    }
    CHECK_EQ(wrong, std::size_t{0});
}

void test_worked_values(const MoveGenerator& generator) {
    struct Worked {
        unsigned table;
        Bitboard blockers;
        unsigned index;
        Bitboard entry;
    };
    // Even table numbers are rooks and odd ones bishops. Table 5 is the bishop on c1: with a
    // blocker on e3 it reaches b2, a3, d2 and e3, which is 0x110A00.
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
        // The same entry must come back through the public lookup, which finds the table and index
        // by itself.
        CHECK_EQ(looked_up, w.entry);
    }
    // The start position's full occupancy gives the same a1 rook index as its mask part.
    Board start = Board::from_fen(START_FEN);
    // Of the 32 pieces only b1 to g1, a2 and a7 lie in the a1 rook mask, the same blockers as in
    // the row with index 690.
    CHECK_EQ(magic_index(0, start.occupancy(), true), 690u);
}

// Kind 3 selects rook data, every other kind bishop data; two generators are identical.
void test_table_builder(const MoveGenerator& generator) {
    std::vector<Bitboard> table(TABLE_SIZE);
    for (unsigned s : {0u, 27u, 45u, 63u}) {
        for (unsigned kind : {0u, 2u, 5u}) {
            // Cleared before each build, so that entries left by the last one cannot hide any that
            // this one fails to write.
            std::fill(table.begin(), table.end(), 0);
            rook_bishop_moves(s, get_bishop_cross(s), kind, table.data());
            // Compares the whole table, so the unused zero entries past the last index have to
            // match as well.
            CHECK(std::equal(table.begin(), table.end(), generator.attack_table(2 * s + 1)));
        }
        std::fill(table.begin(), table.end(), 0);
        rook_bishop_moves(s, rook_mask(s), ROOK_KIND, table.data());
        CHECK(std::equal(table.begin(), table.end(), generator.attack_table(2 * s)));
    }
    MoveGenerator second;
    // One comparison from table 0 covers all the tables, which relies on their lying one after
    // another in memory.
    CHECK(std::memcmp(second.attack_table(0), generator.attack_table(0),
                      TABLE_COUNT * TABLE_SIZE * sizeof(Bitboard)) == 0);
}

}  // namespace

void run_magic_tables(const MoveGenerator& g) {
    // Masks and shifts go first, since magic_index() in the later tests reads the same arrays.
    test_masks_and_shifts();
    test_tables(g);
    test_lookups(g);
    test_unhemmed();
    test_worked_values(g);
    test_table_builder(g);
}

}  // namespace zelto::test
