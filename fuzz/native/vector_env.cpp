// Fuzz target: a few environments of each observation kind stepped with actions from the input
// (legal ones by index, any value, sampled ones), with seeds and restarts in between.
//
// The first byte picks the kind, the number of environments, what an illegal action does and
// the ply limit; then each step reads one byte per environment. A refused batch must change no
// game; after a step every environment's mask row holds exactly its game's legal actions, a
// "planes" row its game's planes from the side to move, a game that went on was played the
// chosen move, and an ended one starts again at the next step from the start position with no
// reward.
//
// With bit 4 or 5 of the first byte set, a second byte picks 1 to 4 threads, up to 7 more
// environments and a batch size: the same steps then run on the pool, a byte 0xFD makes an
// environment's next step fail inside (which must reach the caller as WorkerFault, refuse
// what follows and be undone by reset()), and with a batch size below the count the steps are
// rounds of send() and recv() instead (see run_async()). Each input runs the same way every
// time: a round sends whole batches and receives them all before the next one looks at a game.
#include "env/vector_env.hpp"

#include <algorithm>
#include <vector>

#include "harness.hpp"

namespace {

using namespace zelto;

using fuzz::generator;

void check_rows(const env::VectorEnv& envs) {
    const env::Buffers& b = *envs.buffers();
    for (std::size_t i = 0; i < envs.size(); ++i) {
        Game game = envs.game(i);
        const Colour side = game.side_to_move();
        std::vector<std::int8_t> mask(ACTION_COUNT, 0);
        for (std::size_t k = 0; k < game.legal_move_count(); ++k) {
            mask[action_of(game.legal_moves()[k], side)] = 1;
        }
        const std::int8_t* row = b.mask.data() + i * ACTION_COUNT;
        FUZZ_CHECK(std::equal(mask.begin(), mask.end(), row), game.fen());
        if (envs.options().observation == env::ObservationKind::planes) {
            PlaneCells cells;
            Board::fill_planes(game.board().pieces_from_side_to_move(), cells);
            FUZZ_CHECK(std::memcmp(cells.data(), b.observation.data() + i * env::PLANE_CELLS,
                                   env::PLANE_CELLS) == 0,
                       game.fen());
        }
    }
}

// Environment i's action for a step, as the input picks it: a legal move by index, any value,
// or the sampled one.
std::int64_t pick_action(fuzz::Input& in, const env::VectorEnv& envs, std::size_t i,
                         std::uint8_t how) {
    Game game = envs.game(i);  // a copy, whose move list may be listed
    const std::uint8_t pick = in.byte();
    if (how & 1 && game.legal_move_count()) {
        return action_of(game.legal_moves()[pick % game.legal_move_count()], game.side_to_move());
    }
    if (how & 2) return static_cast<std::int64_t>(in.word(2)) - 200;  // out of range too
    return envs.buffers()->sampled[i];
}

// After a WorkerFault from `call`'s step: the object refuses to step until reset(), which
// brings every row back.
void check_fault_then_reset(env::VectorEnv& envs) {
    FUZZ_CHECK(envs.faulted(), "a WorkerFault left the object unfaulted");
    bool refused = false;
    try {
        envs.sample_actions();
    } catch (const env::WorkerFault& fault) {
        refused = fault.earlier() && envs.fault_message() == fault.what();
    }
    FUZZ_CHECK(refused, "sample_actions() after a fault");
    envs.reset();
    FUZZ_CHECK(!envs.faulted() && envs.in_flight() == 0, "reset() after a fault");
    check_rows(envs);
}

// The commands both loops take: 0xFF seeds, 0xFE resets (and checks the rows), 0xFD arms a
// fault where `faults` allows it. True when `how` was one of them.
bool shared_command(std::uint8_t how, fuzz::Input& in, env::VectorEnv& envs, bool faults) {
    switch (how) {
        case 0xFF: envs.seed(in.word(8)); return true;
        case 0xFE:
            envs.reset();
            check_rows(envs);
            return true;
        case 0xFD:
            if (!faults) return false;
            envs.fail_next_step(in.byte() % envs.size());
            return true;
        default: return false;
    }
}

// Rounds of send() and recv(): each round sends one or two groups of whole batches of the
// environments (refused sends must change nothing), then receives every batch, whose rows
// must be their environments' rows; the games are looked at between rounds only, when none
// is in flight.
void run_async(fuzz::Input& in, env::VectorEnv& envs) {
    const std::size_t n = envs.size(), batch = envs.batch_size();
    std::vector<std::int64_t> ids, actions;
    for (int round = 0; round < 24 && !in.empty(); ++round) {
        const std::uint8_t how = in.byte();
        if (shared_command(how, in, envs, true)) continue;
        if (how == 0xFC) {
            envs.send_reset();
            try {
                while (envs.in_flight() >= batch) envs.recv();
            } catch (const env::WorkerFault&) {
                check_fault_then_reset(envs);
                continue;
            }
            // A count that is no multiple of the batch leaves some in flight: reset() drops them.
            if (envs.in_flight()) envs.reset();
            check_rows(envs);
            continue;
        }
        envs.sample_actions();
        // Groups of whole batches, each environment in at most one: first from the start of a
        // rotation the input picks, the second from where the first ended.
        const std::size_t whole = n / batch * batch;
        const std::size_t first = batch * (1 + in.byte() % (whole / batch));
        const std::size_t second = (how & 4) ? std::min(whole - first, batch) : 0;
        const std::size_t start = in.byte() % n;
        std::size_t sent = 0;
        bool faulted = false;
        for (const std::size_t group : {first, second}) {
            if (!group) continue;
            ids.clear();
            actions.clear();
            for (std::size_t k = 0; k < group; ++k) {
                const std::size_t i = (start + sent + k) % n;
                ids.push_back(static_cast<std::int64_t>(i));
                actions.push_back(pick_action(in, envs, i, how));
            }
            const env::StepError error = envs.send(actions.data(), ids.data(), group);
            if (error) {
                FUZZ_CHECK(envs.in_flight() == sent, "a refused send() sent something");
                continue;
            }
            sent += group;
        }
        FUZZ_CHECK(envs.in_flight() == sent, "in flight after the sends");
        while (envs.in_flight() && !faulted) {
            try {
                envs.recv();
            } catch (const env::WorkerFault&) {
                faulted = true;
                break;
            }
            const env::Buffers& out = *envs.batch_buffers();
            const env::Buffers& b = *envs.buffers();
            const std::size_t width = envs.action_count();
            for (std::size_t k = 0; k < batch; ++k) {
                const auto i = static_cast<std::size_t>(out.env_id[k]);
                FUZZ_CHECK(i < n && !envs.in_flight(i), "a received id");
                FUZZ_CHECK(
                    std::equal(out.mask.begin() + k * width, out.mask.begin() + (k + 1) * width,
                               b.mask.begin() + i * width) &&
                        out.reward[k] == b.reward[i] && out.terminated[k] == b.terminated[i] &&
                        out.truncated[k] == b.truncated[i],
                    "a received row is not its environment's");
            }
        }
        if (faulted) {
            check_fault_then_reset(envs);
        } else {
            check_rows(envs);
        }
    }
    // Anything still in flight is waited for by the destructor; reset() drops it first here.
    envs.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t setup = in.byte();
    env::Options options;
    options.observation = static_cast<env::ObservationKind>(setup % 3);
    options.count = 1 + (setup >> 2) % 4;
    options.illegal = setup & 0x40 ? env::IllegalAction::lose : env::IllegalAction::raise;
    options.max_plies = setup & 0x80 ? 1 + in.byte() % 40 : 0;
    const bool threaded = (setup & 0x30) != 0;
    if (threaded) {
        const std::uint8_t shape = in.byte();
        options.threads = 1 + shape % 4;
        options.count += (shape >> 2) % 8;
        const std::size_t batch = shape >> 5;  // 0: step() all at once
        options.batch_size = batch ? 1 + (batch - 1) % options.count : 0;
    }
    env::VectorEnv envs(generator(), options, in.word(8));
    envs.reset();
    check_rows(envs);
    if (envs.batch_size() < envs.size()) {
        run_async(in, envs);
        return 0;
    }
    std::vector<std::int64_t> actions(options.count);
    for (int step = 0; step < 48 && !in.empty(); ++step) {
        const std::uint8_t how = in.byte();
        if (shared_command(how, in, envs, threaded)) continue;
        envs.sample_actions();
        for (std::size_t i = 0; i < options.count; ++i) actions[i] = pick_action(in, envs, i, how);
        std::vector<std::string> before;
        std::vector<bool> ended;
        for (std::size_t i = 0; i < options.count; ++i) {
            before.push_back(envs.game(i).fen() + " " + std::to_string(envs.game(i).ply_count()));
            ended.push_back(envs.ended(i));
        }
        env::StepError error;
        try {
            error = envs.step(actions.data());
        } catch (const env::WorkerFault& fault) {
            FUZZ_CHECK(!fault.earlier(), fault.what());
            check_fault_then_reset(envs);
            continue;
        }
        for (std::size_t i = 0; i < options.count; ++i) {
            const Game& game = envs.game(i);
            const std::string now = game.fen() + " " + std::to_string(game.ply_count());
            if (error) {
                FUZZ_CHECK(now == before[i], "a refused batch changed environment " +
                                                 std::to_string(i) + ": " + before[i]);
                continue;
            }
            const float reward = envs.buffers()->reward[i];
            if (ended[i]) {
                FUZZ_CHECK(game.ply_count() == 0 && reward == 0.0f, now);
            } else if (now == before[i]) {
                // Only an illegal action that loses leaves the position.
                FUZZ_CHECK(
                    options.illegal == env::IllegalAction::lose && reward == -1.0f && envs.ended(i),
                    now);
            } else {
                FUZZ_CHECK(action_of(game.last_move(), opposite(game.side_to_move())) == actions[i],
                           now);
            }
        }
        check_rows(envs);
    }
    return 0;
}
