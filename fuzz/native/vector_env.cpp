// Fuzz target: a few environments of each observation kind stepped with actions from the input
// (legal ones by index, any value, sampled ones), with seeds and restarts in between.
//
// The first byte picks the kind, the number of environments, what an illegal action does and
// the ply limit; then each step reads one byte per environment. A refused batch must change no
// game; after a step every environment's mask row holds exactly its game's legal actions, a
// "planes" row its game's planes from the side to move, a game that went on was played the
// chosen move, and an ended one starts again at the next step from the start position with no
// reward.
#include "env/vector_env.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t setup = in.byte();
    env::Options options;
    options.observation = static_cast<env::ObservationKind>(setup % 3);
    options.count = 1 + (setup >> 2) % 4;
    options.illegal = setup & 0x40 ? env::IllegalAction::lose : env::IllegalAction::raise;
    options.max_plies = setup & 0x80 ? 1 + in.byte() % 40 : 0;
    env::VectorEnv envs(generator(), options, in.word(8));
    envs.reset();
    check_rows(envs);
    std::vector<std::int64_t> actions(options.count);
    for (int step = 0; step < 48 && !in.empty(); ++step) {
        const std::uint8_t how = in.byte();
        if (how == 0xFF) {
            envs.seed(in.word(8));
            continue;
        }
        if (how == 0xFE) {
            envs.reset();
            check_rows(envs);
            continue;
        }
        envs.sample_actions();
        for (std::size_t i = 0; i < options.count; ++i) {
            Game game = envs.game(i);  // a copy, whose move list may be listed
            const std::uint8_t pick = in.byte();
            if (how & 1 && game.legal_move_count()) {
                actions[i] = action_of(game.legal_moves()[pick % game.legal_move_count()],
                                       game.side_to_move());
            } else if (how & 2) {
                actions[i] = static_cast<std::int64_t>(in.word(2)) - 200;  // out of range too
            } else {
                actions[i] = envs.buffers()->sampled[i];
            }
        }
        std::vector<std::string> before;
        std::vector<bool> ended;
        for (std::size_t i = 0; i < options.count; ++i) {
            before.push_back(envs.game(i).fen() + " " + std::to_string(envs.game(i).ply_count()));
            ended.push_back(envs.ended(i));
        }
        const env::StepError error = envs.step(actions.data());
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
