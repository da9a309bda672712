// Many chess games stepped together for reinforcement learning: every environment plays
// both sides (self-play), is scored for the side that just moved, and starts again from the
// start position on the step after its game ends. The environments write their observations,
// action masks, rewards and end flags into buffers of their own, which the caller reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "env/huge_pages.hpp"
#include "env/observation.hpp"
#include "env/random.hpp"
#include "game/actions.hpp"
#include "game/game.hpp"

namespace zelto::env {

enum class IllegalAction : std::uint8_t {
    raise,  // step() refuses the whole batch
    lose,   // the game ends as a loss for the side that chose it
};

struct Options {
    std::size_t count = 1;
    ObservationKind observation = ObservationKind::pettingzoo;
    std::uint32_t max_plies = 0;  // a game is truncated after this many plies; 0 for none
    IllegalAction illegal = IllegalAction::raise;
    // Chess960: every game starts from one of the 960 starts, drawn from its environment's
    // random source, and the mask has CHESS960_ACTION_COUNT actions.
    bool chess960 = false;
};

// The most legal moves any position has.
inline constexpr std::size_t MAX_LEGAL = 256;

// The outputs of every environment, one row each. They live apart from the environments, so
// that arrays that point into them may outlive the object that fills them.
struct Buffers {
    template <typename T>
    using Rows = std::vector<T, HugePageAllocator<T>>;
    Rows<std::uint8_t> observation;  // STACK_CELLS or PLANE_CELLS a row (bool)
    Rows<std::uint64_t> bitboards;   // BITBOARD_WORDS a row
    Rows<std::uint32_t> flags;       // the bitboards' flags word
    Rows<std::int8_t> mask;          // action_count() a row
    Rows<float> reward;
    Rows<std::uint8_t> terminated;  // bool
    Rows<std::uint8_t> truncated;   // bool
    Rows<std::int64_t> sampled;     // sample_actions()
};

// Why step() refused a batch: an action outside 0 to ACTION_COUNT - 1, or (with
// IllegalAction::raise) one that names no legal move.
struct StepError {
    enum class Kind : std::uint8_t { none, out_of_range, illegal };
    Kind kind = Kind::none;
    std::size_t env = 0;
    std::int64_t action = 0;

    explicit operator bool() const { return kind != Kind::none; }
};

class VectorEnv {
public:
    // Environments at the start position, each random source seeded from `seed` and its
    // index; reset() has still to be called before the first step (it writes the buffers).
    VectorEnv(const MoveGenerator& generator, const Options& options, std::uint64_t seed);

    std::size_t size() const { return envs_.size(); }
    const Options& options() const { return options_; }
    // The actions of a mask row: ACTION_COUNT, or CHESS960_ACTION_COUNT with Chess960.
    std::size_t action_count() const {
        return options_.chess960 ? CHESS960_ACTION_COUNT : ACTION_COUNT;
    }
    const std::shared_ptr<Buffers>& buffers() const { return buffers_; }

    // Seeds environment i's random source from `seed` and i.
    void seed(std::uint64_t seed);
    // Every game back to the start position; writes every row.
    void reset();
    // One move in every environment, `actions[i]` for environment i; an environment whose
    // game ended at the last step starts again instead (its action is not looked at) and
    // reports a reward of 0. The actions are checked first: a refused batch changes nothing.
    StepError step(const std::int64_t* actions);
    // A legal action drawn uniformly for every environment into `sampled`, from its own random
    // source (0 where the position has no legal move).
    void sample_actions();

    // Environment `index`'s observation from `view`'s side (a row of the observation's kind).
    void observe(std::size_t index, Colour view, std::uint8_t* cells, std::uint64_t* words,
                 std::uint32_t* flags) const;
    const Game& game(std::size_t index) const { return envs_[index].game; }
    // True when environment `index` starts again at the next step.
    bool ended(std::size_t index) const { return envs_[index].ended; }
    // The actions of environment `index`'s row of the mask (its ones), `count` of them, in
    // the legal moves' order.
    const std::uint16_t* legal_actions(std::size_t index, std::size_t& count) const {
        count = envs_[index].action_count;
        return envs_[index].actions;
    }

    // Every environment's state and rows as they are now, for restore() to put back: a run of
    // steps that turns out refused is undone. The rows are copied into the buffers in place.
    struct Saved;
    std::shared_ptr<const Saved> save() const;
    void restore(const Saved& saved);

private:
    struct Env {
        explicit Env(const MoveGenerator& generator, ObservationKind kind)
            : game(generator), history(kind) {}
        Game game;
        History history;
        // What the batch check and sample_actions() read of every environment, together.
        std::uint16_t action_count = 0;
        bool ended = false;
        Random random;
        // The legal moves' actions, in the moves' order; the rest of the room is set too, to
        // be read by blocks.
        std::uint16_t actions[MAX_LEGAL] = {};
    };

    void restart(std::size_t index);
    void play(std::size_t index, ChessMove move);
    // Asks the processor ahead for what writing row `index` will touch.
    void prefetch_row(std::size_t index) const;
    // Lists the legal moves and writes the row's mask and observation.
    void write_row(std::size_t index);

    Options options_;
    std::vector<Env, HugePageAllocator<Env>> envs_;
    std::shared_ptr<Buffers> buffers_;
    // Per environment, what step() does: the index of the legal move to make, or one of:
    static constexpr std::int16_t RESTART = -1, LOSE = -2;
    std::vector<std::int16_t> plan_;
};

}  // namespace zelto::env
