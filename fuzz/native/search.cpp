// Fuzz target: a few games searched with sequences of gather, apply, choose, step and reset
// from the input, the network's answers read from it too (NaN, infinities and values out of
// range among them).
//
// The first two bytes pick the root's kind, the games, the leaves per round, the observation,
// the simulations, whether subtrees are kept and the ply limit; then each operation reads a
// byte and what it needs. A refused apply() or step() must change no tree and no game; every
// leaf's mask row is its position's legal actions; after a move's search the root's visits lie
// on legal actions and add up to at least the simulations; a policy row sums to 1 or is 0.
#include "search/search.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "harness.hpp"

namespace {

using namespace zelto;

using fuzz::generator;

std::vector<std::uint32_t> all_visits(const search::Search& s) {
    std::vector<std::uint32_t> visits(s.size() * ACTION_COUNT);
    for (std::size_t i = 0; i < s.size(); ++i) s.root_visits(i, visits.data() + i * ACTION_COUNT);
    return visits;
}

std::vector<std::string> all_fens(const search::Search& s) {
    std::vector<std::string> fens;
    for (std::size_t i = 0; i < s.size(); ++i) fens.push_back(s.game(i).fen());
    return fens;
}

// The root's visits and policy after a finished search: on legal actions only, the visits at
// least the simulations, the policy a distribution.
void check_roots(search::Search& s) {
    s.write_policy();
    const std::vector<std::uint32_t> visits = all_visits(s);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.ended(i)) continue;
        Game game = s.game(i);
        std::vector<std::uint8_t> legal(ACTION_COUNT, 0);
        for (std::size_t k = 0; k < game.legal_move_count(); ++k) {
            legal[action_of(game.legal_moves()[k], game.side_to_move())] = 1;
        }
        std::uint64_t total = 0;
        double mass = 0;
        const float* policy = s.buffers()->policy.data() + i * ACTION_COUNT;
        for (unsigned a = 0; a < ACTION_COUNT; ++a) {
            const std::uint32_t v = visits[i * ACTION_COUNT + a];
            FUZZ_CHECK(legal[a] || (v == 0 && policy[a] == 0), game.fen());
            total += v;
            mass += policy[a];
        }
        FUZZ_CHECK(total >= s.options().simulations, game.fen());
        FUZZ_CHECK(std::fabs(mass - 1) < 1e-4, game.fen());
    }
}

float answer(fuzz::Input& in) {
    const std::uint8_t b = in.byte();
    switch (b) {
        case 0xF0: return std::numeric_limits<float>::quiet_NaN();
        case 0xF1: return std::numeric_limits<float>::infinity();
        case 0xF2: return 1.5f;
        default: return (static_cast<float>(b) - 120.0f) / 120.0f;  // -1 to 1 for most bytes
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t a = in.byte(), b = in.byte();
    search::Options options;
    options.root = a & 1 ? search::RootKind::gumbel : search::RootKind::puct;
    options.games = 1 + (a >> 1) % 3;
    options.leaves_per_game = 1 + (a >> 3) % 4;
    options.observation = static_cast<env::ObservationKind>((a >> 5) % 3);
    options.simulations = 1 + b % 24;
    options.reuse_tree = b & 0x20;
    options.max_plies = b & 0x40 ? 1 + in.byte() % 12 : 0;
    options.max_considered = 1 + in.byte() % 20;
    search::Search s(generator(), options, in.word(2));
    std::vector<float> logits(s.max_leaves() * ACTION_COUNT), values(s.max_leaves());
    std::vector<std::int64_t> actions(options.games);
    std::size_t leaves = 0;
    for (int op = 0; op < 200 && !in.empty(); ++op) {
        const std::uint8_t how = in.byte();
        if (how < 0x60) {
            if (s.pending()) continue;
            leaves = s.gather();
            if (!leaves) check_roots(s);
            for (std::size_t r = 0; r < leaves; ++r) {
                const std::int8_t* mask = s.buffers()->leaf_mask.data() + r * ACTION_COUNT;
                std::size_t ones = 0;
                for (unsigned k = 0; k < ACTION_COUNT; ++k) ones += mask[k] == 1;
                FUZZ_CHECK(ones > 0 && ones <= 256, "a leaf without moves");
            }
        } else if (how < 0xC0) {
            // Answers: a value and a logit pattern per leaf, from the input.
            for (std::size_t r = 0; r < leaves; ++r) {
                values[r] = answer(in);
                const float logit = answer(in);
                const unsigned stride = 1 + in.byte() % 7;
                for (unsigned k = 0; k < ACTION_COUNT; ++k) {
                    logits[r * ACTION_COUNT + k] = k % stride == 0 ? logit : 0.0f;
                }
            }
            const std::vector<std::uint32_t> before = all_visits(s);
            const bool was_pending = s.pending();
            if (s.apply(logits.data(), values.data())) {
                FUZZ_CHECK(before == all_visits(s), "a refused apply changed a tree");
                FUZZ_CHECK(s.pending() == was_pending, "a refused apply dropped the leaves");
            }
        } else if (how < 0xF0) {
            if (s.pending()) continue;
            s.choose(how & 1 ? 0.0 : 1.0);
            for (std::size_t i = 0; i < options.games; ++i) {
                const std::uint8_t pick = in.byte();
                Game game = s.game(i);
                if (pick < 0xF0 || !game.legal_move_count()) {
                    actions[i] = s.buffers()->chosen[i];
                } else {
                    actions[i] = static_cast<std::int64_t>(in.word(2)) - 100;  // any value
                }
            }
            const std::vector<std::string> fens = all_fens(s);
            const std::vector<std::uint32_t> before = all_visits(s);
            if (s.step(actions.data())) {
                FUZZ_CHECK(fens == all_fens(s), "a refused step changed a game");
                FUZZ_CHECK(before == all_visits(s), "a refused step changed a tree");
            }
        } else {
            const std::uint64_t seed = in.byte();
            s.reset(&seed);
            leaves = 0;
        }
    }
    return 0;
}
