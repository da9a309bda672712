// The environments on many threads: every buffer the same as on one thread, step after step,
// and each environment's trajectory under send() and recv() the same as under step(),
// whatever order the batches come back in. The thread sanitizer build runs these.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"
#include "env/start_positions.hpp"
#include "env/vector_env.hpp"

namespace zelto::test {

namespace {

bool same_buffers(const env::Buffers& a, const env::Buffers& b) {
    return a.observation == b.observation && a.bitboards == b.bitboards && a.flags == b.flags &&
           a.mask == b.mask && a.reward == b.reward && a.terminated == b.terminated &&
           a.truncated == b.truncated && a.sampled == b.sampled;
}

std::vector<Game> openings(const MoveGenerator& g) {
    std::vector<Game> games;
    for (const char* line :
         {"startpos", "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq c6 0 2",
          "4k3/8/8/8/8/8/4P3/4K3 w - - bm e4;"}) {
        games.push_back(env::start_position(g, line));
    }
    return games;
}

void test_threads_match_one(const MoveGenerator& g) {
    for (env::ObservationKind kind :
         {env::ObservationKind::pettingzoo, env::ObservationKind::bitboards}) {
        env::Options options{.count = 203, .observation = kind, .max_plies = 40};
        env::VectorEnv one(g, options, 7);
        options.threads = 5;
        env::VectorEnv many(g, options, 7);
        one.set_start_positions(openings(g));
        many.set_start_positions(openings(g));
        one.reset();
        many.reset();
        bool same = same_buffers(*one.buffers(), *many.buffers());
        for (int step = 0; step < 150 && same; ++step) {
            one.sample_actions();
            many.sample_actions();
            const std::vector<std::int64_t> actions(one.buffers()->sampled.begin(),
                                                    one.buffers()->sampled.end());
            same &= !one.step(actions.data()) && !many.step(actions.data());
            same &= same_buffers(*one.buffers(), *many.buffers());
        }
        CHECK_MSG(same, kind == env::ObservationKind::bitboards ? "bitboards" : "pettingzoo");
        // A refused batch names the first environment refused, whatever slice found it.
        std::vector<std::int64_t> bad(203, 0);
        const env::StepError error = many.step(bad.data());
        CHECK(error.kind == env::StepError::Kind::illegal);
        CHECK_EQ(static_cast<std::uint32_t>(error.env), static_cast<std::uint32_t>(0));
    }
}

// A row's digest: its mask, observation, reward and end flags.
std::uint64_t row_digest(const env::Buffers& b, std::size_t row) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t k = 0; k < size; ++k) h = (h ^ bytes[k]) * 1099511628211ull;
    };
    mix(b.mask.data() + row * ACTION_COUNT, ACTION_COUNT);
    mix(b.observation.data() + row * env::STACK_CELLS, env::STACK_CELLS);
    mix(&b.reward[row], sizeof(float));
    mix(&b.terminated[row], 1);
    mix(&b.truncated[row], 1);
    return h;
}

// The action of environment `env` at `turn`: one of the legal ones in its mask row.
std::int64_t chosen(const env::Buffers& b, std::size_t row, std::size_t env, std::size_t turn) {
    std::vector<std::int64_t> legal;
    for (std::size_t a = 0; a < ACTION_COUNT; ++a) {
        if (b.mask[row * ACTION_COUNT + a]) legal.push_back(static_cast<std::int64_t>(a));
    }
    return legal.empty() ? 0 : legal[(env * 31 + turn * 7) % legal.size()];
}

void test_batches_in_any_order(const MoveGenerator& g) {
    constexpr std::size_t N = 23, TURNS = 30;
    env::Options options{.count = N, .max_plies = 20};
    // The reference: every environment stepped together.
    env::VectorEnv together(g, options, 5);
    together.set_start_positions(openings(g));
    together.reset();
    std::vector<std::vector<std::uint64_t>> expected(N);
    for (std::size_t turn = 0; turn < TURNS; ++turn) {
        std::vector<std::int64_t> actions(N);
        for (std::size_t i = 0; i < N; ++i) {
            expected[i].push_back(row_digest(*together.buffers(), i));
            actions[i] = chosen(*together.buffers(), i, i, turn + 1);
        }
        CHECK(!together.step(actions.data()));
    }
    for (std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        for (std::size_t batch : {std::size_t{1}, std::size_t{6}, N}) {
            options.threads = threads;
            options.batch_size = batch;
            env::VectorEnv apart(g, options, 5);
            apart.set_start_positions(openings(g));
            std::vector<std::vector<std::uint64_t>> seen(N);
            apart.send_reset();
            bool more = true;
            while (more) {
                apart.recv();
                const env::Buffers& b = *apart.batch_buffers();
                std::vector<std::int64_t> ids, actions;
                for (std::size_t k = 0; k < batch; ++k) {
                    const auto i = static_cast<std::size_t>(b.env_id[k]);
                    seen[i].push_back(row_digest(b, k));
                    ids.push_back(static_cast<std::int64_t>(i));
                    actions.push_back(chosen(b, k, i, seen[i].size()));
                }
                CHECK(!apart.send(actions.data(), ids.data(), ids.size()));
                more = false;
                for (const auto& s : seen) more |= s.size() < TURNS;
            }
            bool same = true;
            for (std::size_t i = 0; i < N; ++i) {
                same &= std::equal(expected[i].begin(), expected[i].end(), seen[i].begin());
            }
            CHECK_MSG(same,
                      "threads " + std::to_string(threads) + " batch " + std::to_string(batch));
            // The checks of send(): an id in flight, then one given twice.
            std::int64_t again[2] = {0, 0};
            const std::int64_t ids[2] = {
                static_cast<std::int64_t>(apart.batch_buffers()->env_id[0]),
                static_cast<std::int64_t>(apart.batch_buffers()->env_id[0])};
            CHECK(apart.send(again, ids, 1).kind == env::StepError::Kind::id_in_flight);
        }
    }
}

// Half the environments received and sent again while the other half is still stepping, for
// many rounds: every row received is the environment's own (its first legal action is legal).
void test_sends_overtake_each_other(const MoveGenerator& g) {
    constexpr std::size_t N = 64, B = 32;
    env::VectorEnv e(
        g,
        {.count = N, .observation = env::ObservationKind::bitboards, .threads = 3, .batch_size = B},
        1);
    e.send_reset();
    bool accepted = true;
    std::vector<std::int64_t> ids(B), actions(B);
    for (int round = 0; round < 3000 && accepted; ++round) {
        e.recv();
        const env::Buffers& b = *e.batch_buffers();
        for (std::size_t k = 0; k < B; ++k) {
            ids[k] = b.env_id[k];
            actions[k] = 0;
            for (std::size_t a = 0; a < ACTION_COUNT; ++a) {
                if (b.mask[k * ACTION_COUNT + a]) {
                    actions[k] = static_cast<std::int64_t>(a);
                    break;
                }
            }
        }
        accepted = !e.send(actions.data(), ids.data(), B);
    }
    CHECK(accepted);
}

// What `call` threw as WorkerFault: its message and earlier(); an empty message for none.
template <typename Call>
std::pair<std::string, bool> fault_of(Call&& call) {
    try {
        call();
    } catch (const env::WorkerFault& fault) {
        return {fault.what(), fault.earlier()};
    }
    return {};
}

bool names_armed(const std::string& message) {
    return message.rfind("environment 5: ", 0) == 0 || message.rfind("environment 9: ", 0) == 0;
}

// One round of every environment: step(), or send() of all and recv() until none is in flight.
bool step_all(env::VectorEnv& e) {
    e.sample_actions();
    const std::vector<std::int64_t> actions(e.buffers()->sampled.begin(),
                                            e.buffers()->sampled.end());
    if (e.batch_size() == e.size()) return !e.step(actions.data());
    if (e.send(actions.data(), nullptr, 0)) return false;
    while (e.in_flight()) e.recv();
    return true;
}

// A step that throws on a worker reaches the caller as WorkerFault; every later call that
// steps or samples refuses until reset(), after which the environments step as new ones.
void test_worker_fault(const MoveGenerator& g) {
    for (const std::size_t batch : {std::size_t{0}, std::size_t{4}}) {
        for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
            const env::Options options{
                .count = 16, .max_plies = 30, .threads = threads, .batch_size = batch};
            env::VectorEnv e(g, options, 11);
            // Restarts draw from the start positions with each environment's random source.
            e.set_start_positions(openings(g));
            e.reset();
            CHECK(step_all(e));
            e.fail_next_step(5);
            // A second armed environment may or may not be reached: reset() disarms it.
            e.fail_next_step(9);
            const auto [message, earlier] = fault_of([&] { step_all(e); });
            CHECK_MSG(names_armed(message) && !earlier, message);
            CHECK(e.faulted() && e.fault_message() == message);
            std::vector<std::int64_t> zeros(16, 0);
            for (int call = 0; call < 5; ++call) {
                bool refused = false;
                try {
                    if (call == 0) e.step(zeros.data());
                    if (call == 1) e.send(zeros.data(), nullptr, 0);
                    if (call == 2) e.recv();
                    if (call == 3) e.reset_some(std::vector<std::uint8_t>(16, 1).data());
                    if (call == 4) e.sample_actions();
                } catch (const env::WorkerFault& fault) {
                    refused = fault.earlier() && message == fault.what();
                }
                CHECK_MSG(refused, std::to_string(call));
            }
            // Workers may still be on environments of the send() that failed: recover() waits
            // for them before the seeds change.
            e.recover();
            e.seed(11);
            e.reset();
            CHECK(!e.faulted() && e.in_flight() == 0);
            env::VectorEnv fresh(g, options, 11);
            fresh.set_start_positions(openings(g));
            fresh.reset();
            bool same = true;
            for (int round = 0; round < 40 && same; ++round) {
                same = step_all(e) && step_all(fresh);
                same &= same_buffers(*e.buffers(), *fresh.buffers());
            }
            CHECK_MSG(same,
                      "batch " + std::to_string(batch) + ", threads " + std::to_string(threads));
        }
    }
}

}  // namespace

void run_threaded_env(const MoveGenerator& g) {
    test_threads_match_one(g);
    test_batches_in_any_order(g);
    test_sends_overtake_each_other(g);
    test_worker_fault(g);
}

}  // namespace zelto::test
