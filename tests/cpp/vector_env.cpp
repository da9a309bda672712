// The environments without Python: the stacked observation against its compact form expanded
// bit by bit, refused batches, the end of a game and the restart after it, seeded runs, large
// runs against small ones, and steps that allocate nothing once running.
#include "env/vector_env.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "allocations.hpp"
#include "check.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZELTO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELTO_UNDER_ASAN 1
#endif
#endif
#ifndef ZELTO_UNDER_ASAN
#define ZELTO_UNDER_ASAN 0
#endif

namespace zelto::test {

namespace {

using env::BITBOARD_WORDS;
using env::STACK_CELLS;
using env::STACK_CHANNELS;

// The stacked observation as the compact form describes it: every channel a bitboard (or a
// flag) in the viewer's frame, row 0 being the bitboards' top rank.
std::vector<std::uint8_t> expand(const std::uint64_t* words, std::uint32_t flags) {
    std::vector<std::uint8_t> cells(STACK_CELLS);
    for (unsigned row = 0; row < 8; ++row) {
        for (unsigned col = 0; col < 8; ++col) {
            const unsigned bit = 8 * (7 - row) + col;
            std::uint8_t* c = cells.data() + (8 * row + col) * STACK_CHANNELS;
            for (unsigned k = 0; k < 4; ++k) c[k] = (flags >> (env::FLAG_CASTLING_SHIFT + k)) & 1;
            c[4] = (flags >> env::FLAG_BLACK_SHIFT) & 1;
            c[5] = ((flags >> env::FLAG_CLOCK_SHIFT) & 63) == bit;
            c[6] = 1;
            for (unsigned k = 0; k < env::HISTORY_BOARDS; ++k) {
                for (unsigned p = 0; p < PIECE_COUNT; ++p) {
                    c[7 + 13 * k + p] = (words[PIECE_COUNT * k + p] >> bit) & 1;
                }
                c[7 + 13 * k + 12] = (flags >> k) & 1;
            }
        }
    }
    return cells;
}

// Random games through both histories: the two forms agree from both sides at every ply.
void test_forms_agree(const MoveGenerator& g) {
    env::Random random;
    random.seed(11, 0);
    long mismatches = 0, compared = 0;
    for (int game_index = 0; game_index < 40; ++game_index) {
        Game game(g);
        env::History stack(env::ObservationKind::pettingzoo);
        env::History compact(env::ObservationKind::bitboards);
        for (int ply = 0; ply < 160 && game.legal_move_count(); ++ply) {
            for (Colour view : {WHITE, BLACK}) {
                std::vector<std::uint8_t> cells(STACK_CELLS);
                std::uint64_t words[BITBOARD_WORDS];
                std::uint32_t flags;
                stack.write_stack(game, view, cells.data());
                compact.write_bitboards(game, view, words, &flags);
                ++compared;
                if (cells != expand(words, flags)) ++mismatches;
            }
            const auto count = static_cast<std::uint32_t>(game.legal_move_count());
            game.push(game.legal_moves()[random.below(count)]);
            stack.record(game);
            compact.record(game);
        }
    }
    CHECK_EQ(static_cast<std::uint64_t>(mismatches), std::uint64_t{0});
    CHECK(compared > 4000);
}

// What a batch leaves behind, to show that a refused one changed nothing.
struct Snapshot {
    env::Buffers::Rows<std::uint8_t> observation, terminated;
    env::Buffers::Rows<std::int8_t> mask;
    std::vector<std::string> fens;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const env::VectorEnv& e) {
    Snapshot s{e.buffers()->observation, e.buffers()->terminated, e.buffers()->mask, {}};
    for (std::size_t i = 0; i < e.size(); ++i) s.fens.push_back(e.game(i).fen());
    return s;
}

void test_refused_batches(const MoveGenerator& g) {
    env::VectorEnv e(g, {.count = 4}, 3);
    e.reset();
    e.sample_actions();
    auto actions = e.buffers()->sampled;
    CHECK(!e.step(actions.data()));
    const Snapshot before = snapshot(e);
    for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{ACTION_COUNT}, std::int64_t{0}}) {
        e.sample_actions();
        actions = e.buffers()->sampled;
        actions[2] = bad;
        const env::StepError error = e.step(actions.data());
        CHECK(error.env == 2 && error.action == bad);
        CHECK(error.kind ==
              (bad == 0 ? env::StepError::Kind::illegal : env::StepError::Kind::out_of_range));
        CHECK(snapshot(e) == before);
    }
}

void test_illegal_action_loses(const MoveGenerator& g) {
    env::VectorEnv e(g, {.count = 2, .illegal = env::IllegalAction::lose}, 0);
    e.reset();
    e.sample_actions();
    auto actions = e.buffers()->sampled;
    actions[1] = 0;  // a1 up one square: no legal move at the start
    const std::string fen = e.game(1).fen();
    CHECK(!e.step(actions.data()));
    const env::Buffers& b = *e.buffers();
    CHECK(b.reward[1] == -1.0f && b.terminated[1] && !b.truncated[1] && e.ended(1));
    CHECK(e.game(1).fen() == fen);
    CHECK(b.reward[0] == 0.0f && !b.terminated[0] && e.game(0).ply_count() == 1);
    // The next step starts the lost game again, whatever action it is given.
    CHECK(!e.step(actions.data()));
    CHECK(e.game(1).ply_count() == 0 && !b.terminated[1] && b.reward[1] == 0.0f);
}

// Fool's mate ends with a win for black, then the game starts again; a ply limit truncates.
void test_end_and_restart(const MoveGenerator& g) {
    env::VectorEnv e(g, {.count = 1}, 0);
    e.reset();
    Game replay(g);
    for (const char* text : {"f2f3", "e7e5", "g2g4", "d8h4"}) {
        ChessMove move;
        CHECK(replay.find_legal(text, move));
        const std::int64_t action = action_of(move, replay.side_to_move());
        replay.push(move);
        CHECK(!e.step(&action));
    }
    const env::Buffers& b = *e.buffers();
    CHECK(b.terminated[0] && b.reward[0] == 1.0f && e.ended(0));
    CHECK(e.game(0).fen() == replay.fen());
    const std::int64_t any = 4671;
    CHECK(!e.step(&any));
    CHECK(!b.terminated[0] && b.reward[0] == 0.0f && e.game(0).ply_count() == 0);

    env::VectorEnv limited(g, {.count = 3, .max_plies = 5}, 9);
    limited.reset();
    for (int ply = 1; ply <= 5; ++ply) {
        limited.sample_actions();
        CHECK(!limited.step(limited.buffers()->sampled.data()));
        for (std::size_t i = 0; i < 3; ++i) CHECK(limited.buffers()->truncated[i] == (ply == 5));
    }
}

void test_seeded_runs_repeat(const MoveGenerator& g) {
    auto run = [&](std::uint64_t seed) {
        env::VectorEnv e(g, {.count = 8, .observation = env::ObservationKind::bitboards}, seed);
        e.reset();
        std::vector<std::int64_t> played;
        for (int step = 0; step < 300; ++step) {
            e.sample_actions();
            played.insert(played.end(), e.buffers()->sampled.begin(), e.buffers()->sampled.end());
            e.step(e.buffers()->sampled.data());
        }
        return std::pair(played, e.buffers()->bitboards);
    };
    CHECK(run(5) == run(5));
    CHECK(run(5).first != run(6).first);
}

// Environment i's games depend on the seed and i alone: the first environments of a run with
// 300 (whose mask rows fill a block offered for huge pages) play and write what a run of 6
// does, for every observation kind.
void test_large_runs_match_small_ones(const MoveGenerator& g) {
    for (auto kind : {env::ObservationKind::pettingzoo, env::ObservationKind::planes,
                      env::ObservationKind::bitboards}) {
        env::VectorEnv large(g, {.count = 300, .observation = kind}, 4);
        env::VectorEnv small(g, {.count = 6, .observation = kind}, 4);
        large.reset();
        small.reset();
        bool same = true;
        for (int step = 0; step < 200 && same; ++step) {
            large.sample_actions();
            small.sample_actions();
            const env::Buffers &l = *large.buffers(), &s = *small.buffers();
            same = std::equal(s.sampled.begin(), s.sampled.end(), l.sampled.begin());
            large.step(l.sampled.data());
            small.step(s.sampled.data());
            same = same && std::equal(s.mask.begin(), s.mask.end(), l.mask.begin()) &&
                   std::equal(s.observation.begin(), s.observation.end(), l.observation.begin()) &&
                   std::equal(s.bitboards.begin(), s.bitboards.end(), l.bitboards.begin()) &&
                   std::equal(s.reward.begin(), s.reward.end(), l.reward.begin()) &&
                   std::equal(s.terminated.begin(), s.terminated.end(), l.terminated.begin());
            for (std::size_t i = 0; i < small.size(); ++i) {
                same = same && large.game(i).fen() == small.game(i).fen();
            }
        }
        CHECK(same);
    }
}

void test_steps_allocate_nothing(const MoveGenerator& g) {
    for (auto kind : {env::ObservationKind::pettingzoo, env::ObservationKind::planes,
                      env::ObservationKind::bitboards}) {
        env::VectorEnv e(g, {.count = 16, .observation = kind, .max_plies = 120}, 1);
        e.reset();
        // The first games grow the boards' undo stacks to their longest; then nothing grows.
        for (int step = 0; step < 1000; ++step) {
            e.sample_actions();
            e.step(e.buffers()->sampled.data());
        }
        const long before = allocations_made.load();
        for (int step = 0; step < 5000; ++step) {
            e.sample_actions();
            e.step(e.buffers()->sampled.data());
        }
        CHECK_EQ(static_cast<std::uint64_t>(allocations_made.load() - before), std::uint64_t{0});
    }
}

// below() stays in range and even for any range, those that reject almost half of the draws
// (2^31 + 1) too; a seed and an index give one stream, another index another.
void test_random_draws() {
    env::Random r;
    for (std::uint32_t range : {1u, 3u, 218u, 0x80000001u, 0xFFFFFFFFu}) {
        r.seed(7, 0);
        constexpr int DRAWS = 30000;
        int upper = 0, in_range = 0;
        for (int i = 0; i < DRAWS; ++i) {
            const std::uint32_t v = r.below(range);
            in_range += v < range;
            upper += v >= range - range / 2;
        }
        CHECK(in_range == DRAWS);
        const double share = static_cast<double>(upper) / DRAWS;
        const double expected = static_cast<double>(range / 2) / range;
        CHECK_MSG(share > expected - 0.02 && share < expected + 0.02,
                  std::to_string(range) + ": " + std::to_string(share));
    }
    env::Random a, b, c;
    a.seed(5, 1);
    b.seed(5, 1);
    c.seed(5, 2);
    bool same = true, other = false;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t x = a.next();
        same = same && x == b.next();
        other = other || x != c.next();
    }
    CHECK(same && other);
}

// Blocks from HUGE_PAGE_THRESHOLD bytes on lie on huge-page boundaries, apart from operator
// new; smaller ones come from it; a block too large for the system is refused with bad_alloc;
// an allocator made from one of another type is the same allocator.
void test_huge_page_blocks() {
    env::HugePageAllocator<std::uint8_t> bytes;
    const long before = allocations_made.load();
    std::uint8_t* large = bytes.allocate(env::HUGE_PAGE_THRESHOLD);
    large[env::HUGE_PAGE_THRESHOLD - 1] = 1;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    CHECK(reinterpret_cast<std::uintptr_t>(large) % env::HUGE_PAGE == 0);
    CHECK(allocations_made.load() == before);
#endif
    bytes.deallocate(large, env::HUGE_PAGE_THRESHOLD);
    const env::HugePageAllocator<double> doubles(bytes);
    double* small = env::HugePageAllocator<double>(doubles).allocate(8);
    CHECK(allocations_made.load() > before);
    env::HugePageAllocator<double>().deallocate(small, 8);
    CHECK(doubles == env::HugePageAllocator<double>());
    CHECK(env::HugePageAllocator<std::int64_t>(doubles) == env::HugePageAllocator<std::int64_t>());
#if !ZELTO_UNDER_ASAN  // AddressSanitizer ends the process on a request this large
    const std::string refused = outcome_of([&] { bytes.allocate(std::size_t{1} << 62); });
    CHECK_EQ(refused, outcome_of([] { throw std::bad_alloc(); }));
#endif
}

}  // namespace

void run_vector_env(const MoveGenerator& g) {
    test_forms_agree(g);
    test_refused_batches(g);
    test_illegal_action_loses(g);
    test_end_and_restart(g);
    test_seeded_runs_repeat(g);
    test_large_runs_match_small_ones(g);
    test_steps_allocate_nothing(g);
    test_random_draws();
    test_huge_page_blocks();
}

}  // namespace zelto::test
