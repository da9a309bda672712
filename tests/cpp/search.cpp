// The tree search without Python: a mate in one found with a uniform network, visits that add
// up to the simulations, seeded runs that repeat on any number of threads, refused input, and
// rounds that allocate nothing once the pools have grown.
#include "search/search.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "allocations.hpp"
#include "check.hpp"

namespace zelto::test {

namespace {

using search::Options;
using search::RootKind;
using search::Search;

// Runs every round of this move's search with a uniform network and value 0.
struct Uniform {
    explicit Uniform(const Search& s)
        : logits(s.max_leaves() * ACTION_COUNT, 0.0f), values(s.max_leaves(), 0.0f) {}
    std::vector<float> logits, values;
};

void search_uniform(Search& s, Uniform& network) {
    std::vector<float>& logits = network.logits;
    std::vector<float>& values = network.values;
    while (s.gather()) s.apply(logits.data(), values.data());
}

// Back rank mate for white (Re8#) and for black (...Re1#), the only mating move in each.
const std::vector<std::string> MATES = {"6k1/5ppp/8/8/8/8/5PPP/4R1K1 w - - 0 1",
                                        "4r1k1/5ppp/8/8/8/8/5PPP/6K1 b - - 0 1"};

void test_mate_in_one(const MoveGenerator& g) {
    for (RootKind root : {RootKind::puct, RootKind::gumbel}) {
        Search s(g, {.games = 2, .simulations = 200, .root = root, .dirichlet_fraction = 0}, 3);
        const std::uint64_t seed = 3;
        s.reset(&seed, &MATES);
        Uniform network(s);
        search_uniform(s, network);
        s.choose(0);
        for (std::size_t i = 0; i < 2; ++i) {
            std::vector<std::uint32_t> visits(ACTION_COUNT);
            s.root_visits(i, visits.data());
            std::uint64_t total = 0;
            for (std::uint32_t v : visits) total += v;
            CHECK_EQ(total, std::uint64_t{200});
            const std::int64_t chosen = s.buffers()->chosen[i];
            Game game = s.game(i);
            ChessMove move;
            CHECK(move_of_action(static_cast<unsigned>(chosen), game.side_to_move(),
                                 game.board().bitboards[piece(game.side_to_move(), PAWN)], move));
            CHECK(game.find_legal(move, move));
            game.push(move);
            CHECK(game.outcome(true).termination == Termination::checkmate);
        }
    }
}

void test_refused_input(const MoveGenerator& g) {
    Search s(g, {.games = 2, .simulations = 8}, 1);
    std::vector<float> logits(2 * ACTION_COUNT, 0.0f), values(2, 0.0f);
    CHECK(s.apply(logits.data(), values.data()).kind == search::InputError::Kind::no_pending);
    CHECK_EQ(s.gather(), std::size_t{2});
    values[1] = 1.5f;
    CHECK(s.apply(logits.data(), values.data()).kind ==
          search::InputError::Kind::value_out_of_range);
    CHECK(s.pending());
    values[1] = 0.0f;
    CHECK(!s.apply(logits.data(), values.data()));
    const std::int64_t bad[] = {0, 4672};
    CHECK(s.step(bad).kind == search::InputError::Kind::action_illegal);
    const std::int64_t out[] = {-1, 0};
    CHECK(s.step(out).kind == search::InputError::Kind::action_out_of_range);
    CHECK_EQ(s.game(0).ply_count(), std::size_t{0});
}

// Self-play of a few moves; the actions chosen, for comparing runs, and the allocations the
// search made meanwhile.
std::vector<std::int64_t> play(Search& s, int moves, double temperature, long& allocations) {
    std::vector<std::int64_t> chosen;
    chosen.reserve(static_cast<std::size_t>(moves) * s.size());
    Uniform network(s);
    const long before = allocations_made.load();
    for (int m = 0; m < moves; ++m) {
        search_uniform(s, network);
        s.choose(temperature);
        const std::int64_t* actions = s.buffers()->chosen.data();
        chosen.insert(chosen.end(), actions, actions + s.size());
        s.step(actions);
    }
    allocations = allocations_made.load() - before;
    return chosen;
}

// Seeded runs repeat, allocate nothing once the pools have grown, and choose the same actions
// on one thread and on a pool of three.
void test_seeded_runs_and_allocations(const MoveGenerator& g) {
    for (RootKind root : {RootKind::puct, RootKind::gumbel}) {
        for (std::uint32_t leaves : {1u, 4u}) {
            for (auto kind : {env::ObservationKind::planes, env::ObservationKind::pettingzoo}) {
                std::vector<std::int64_t> single;
                for (std::size_t threads : {1u, 3u}) {
                    const Options options{.games = 6,
                                          .simulations = 64,
                                          .root = root,
                                          .leaves_per_game = leaves,
                                          .observation = kind,
                                          .max_plies = 30,
                                          .threads = threads};
                    Search s(g, options, 9);
                    CHECK_EQ(s.threads(), threads);
                    long allocations = 0;
                    const std::vector<std::int64_t> first = play(s, 40, 1.0, allocations);
                    const std::uint64_t seed = 9;
                    s.reset(&seed);
                    const std::vector<std::int64_t> second = play(s, 40, 1.0, allocations);
                    CHECK_EQ(static_cast<std::uint64_t>(allocations), std::uint64_t{0});
                    CHECK(first == second);
                    if (threads == 1) single = first;
                    CHECK(first == single);
                }
            }
        }
    }
}

}  // namespace

void run_search(const MoveGenerator& g) {
    test_mate_in_one(g);
    test_refused_input(g);
    test_seeded_runs_and_allocations(g);
}

}  // namespace zelto::test
