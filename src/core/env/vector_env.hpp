// Many chess games stepped together for reinforcement learning: every environment plays
// both sides (self-play), is scored for the side that just moved, and starts again from the
// start position (or one drawn from a list) on the step after its game ends. The environments
// write their observations, action masks, rewards and end flags into buffers of their own,
// which the caller reads. With more than one thread, disjoint slices of the environments are
// stepped on a pool of threads; with a batch size below the count, environments are also
// stepped on their own (send()) and collected as they finish (recv()).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/thread_pool.hpp"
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
    // Threads that step the environments (1: the caller alone).
    std::size_t threads = 1;
    // With 0 or more, the pool's thread k is pinned to the vCPU at position offset + k of the
    // process's affinity mask (counted round it); -1 leaves the threads unpinned.
    int affinity_offset = -1;
    // The environments recv() returns at a time; 0 for all of them.
    std::size_t batch_size = 0;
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
    Rows<std::int32_t> env_id;      // recv()'s batch: the environment of each row
};

// Why step() refused a batch: an action outside 0 to ACTION_COUNT - 1, or (with
// IllegalAction::raise) one that names no legal move.
struct StepError {
    // For send(): an environment id out of range, given twice, or naming one in flight
    // (`env` is then the id's position in the list, `action` the id).
    enum class Kind : std::uint8_t {
        none,
        out_of_range,
        illegal,
        id_out_of_range,
        id_repeated,
        id_in_flight,
    };
    Kind kind = Kind::none;
    std::size_t env = 0;
    std::int64_t action = 0;

    explicit operator bool() const { return kind != Kind::none; }
};

// Thrown by the calls that step or read the environments once a step failed inside (on a
// worker thread or on the caller's): the batch may then be partly stepped, so every such call
// refuses until reset() (or send_reset()) brings the environments back. what() is what the
// step that failed said; `earlier` tells a refusal from the call at which the step failed.
class WorkerFault : public std::runtime_error {
public:
    WorkerFault(const std::string& message, bool earlier)
        : std::runtime_error(message), earlier_(earlier) {}
    bool earlier() const noexcept { return earlier_; }

private:
    bool earlier_;
};

class VectorEnv {
public:
    // Environments at the start position, each random source seeded from `seed` and its
    // index; reset() has still to be called before the first step (it writes the buffers).
    VectorEnv(const MoveGenerator& generator, const Options& options, std::uint64_t seed);
    // Waits for the environments in flight.
    ~VectorEnv();
    VectorEnv(const VectorEnv&) = delete;
    VectorEnv& operator=(const VectorEnv&) = delete;

    std::size_t size() const { return envs_.size(); }
    const Options& options() const { return options_; }
    // The actions of a mask row: ACTION_COUNT, or CHESS960_ACTION_COUNT with Chess960.
    std::size_t action_count() const {
        return options_.chess960 ? CHESS960_ACTION_COUNT : ACTION_COUNT;
    }
    const std::shared_ptr<Buffers>& buffers() const { return buffers_; }

    // Seeds environment i's random source from `seed` and i.
    void seed(std::uint64_t seed);
    // Seeds environment `index`'s random source from `seed` alone: the same seed gives the
    // same stream whatever the index.
    void seed_one(std::size_t index, std::uint64_t seed);
    // Every game back to a start position; writes every row. No environment may be in
    // flight (nor for step() and seed()), except after a fault: reset() then first waits for
    // the environments in flight and drops them, so that none is left when it returns.
    void reset();
    // The games whose `mask` byte is set back to a start position, their rows written; the
    // others keep their games and rows (and start again at their next step if they ended).
    // Refused (WorkerFault) after a fault: the environments left out may be partly stepped.
    void reset_some(const std::uint8_t* mask);
    // Waits for every environment in flight and drops them and any fault: the state reset()
    // starts from. Called first by reset() when needed; a caller that seeds or changes the
    // start positions before a reset after a fault calls it before those.
    void recover();
    // True once a step failed, until reset(); the message the step failed with.
    bool faulted() const { return faulted_; }
    const std::string& fault_message() const { return fault_message_; }
    // Makes environment `index`'s next step throw ChessError before it changes anything, on
    // whichever thread steps it: a way for tests to provoke a worker's fault. reset() disarms
    // it. The environment must not be in flight.
    void fail_next_step(std::size_t index) { envs_[index].fail_next = true; }
    // The positions games start from, each drawn from them with the environment's random
    // source; none for the start position. Taken at the next restart.
    void set_start_positions(std::vector<Game> positions);
    std::size_t start_position_count() const { return starts_.size(); }
    // One move in every environment, `actions[i]` for environment i; an environment whose
    // game ended at the last step starts again instead (its action is not looked at) and
    // reports a reward of 0. The actions are checked first: a refused batch changes nothing.
    StepError step(const std::int64_t* actions);
    // A legal action drawn uniformly for every environment into `sampled`, from its own random
    // source (0 where the position has no legal move). Environments in flight are skipped:
    // their rows keep what they held.
    void sample_actions();

    // Steps environments ids[0] to ids[count - 1] (all of them for null ids) on the pool,
    // actions[k] for environment ids[k], and returns at once. The ids and actions are checked
    // first, as step() checks them: a refused call changes nothing.
    StepError send(const std::int64_t* actions, const std::int64_t* ids, std::size_t count);
    // Sends every environment back to a start position, as send() does; none may be in flight.
    void send_reset();
    // Waits until batch_size() environments sent have finished, then copies their rows, in
    // the order they finished, into the batch's buffers, and their ids into its env_id. The
    // caller checks that at least batch_size() are in flight. An exception from a worker is
    // thrown here.
    void recv();
    std::size_t batch_size() const { return batch_size_; }
    std::size_t in_flight() const { return in_flight_count_; }
    bool in_flight(std::size_t index) const { return in_flight_[index] != 0; }
    // recv()'s buffers, batch_size() rows each (made on first use).
    const std::shared_ptr<Buffers>& batch_buffers();
    std::size_t threads() const { return options_.threads; }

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
    // The ids of one send(), read by the job that steps them; reused once it is through.
    struct Sent {
        std::vector<std::uint32_t> ids;
        std::atomic<std::size_t> left{0};  // items of the job not yet through
    };

    struct Env {
        explicit Env(const MoveGenerator& generator, ObservationKind kind)
            : game(generator), history(kind) {}
        Game game;
        History history;
        // What the batch check and sample_actions() read of every environment, together.
        std::uint16_t action_count = 0;
        bool ended = false;
        bool fail_next = false;  // fail_next_step()
        Random random;
        // The legal moves' actions, in the moves' order; the rest of the room is set too, to
        // be read by blocks.
        std::uint16_t actions[MAX_LEGAL] = {};
    };

    void restart(std::size_t index);
    // Throws WorkerFault (earlier) once a step has failed.
    void refuse_if_faulted() const {
        if (faulted_) [[unlikely]]
            throw WorkerFault(fault_message_, true);
    }
    // Records the exception being handled as the fault and throws WorkerFault for it.
    [[noreturn]] void fail(std::exception_ptr error);
    void throw_provoked_fault(std::size_t index);
    // Checks environments begin to end - 1 for step(); the first refused, or none.
    StepError check(const std::int64_t* actions, std::size_t begin, std::size_t end);
    // Carries out plan_ for environments begin to end - 1.
    void advance(std::size_t begin, std::size_t end);
    void advance_one(std::size_t index);
    // The environments recv() has yet to hand out, in the order they finished.
    void finished(const std::uint32_t* ids, std::size_t count, std::exception_ptr error);
    // A Sent for `count` ids, to fill.
    Sent& new_sent(std::size_t count);
    // Steps the environments of `sent` on the pool (or here, without one).
    void dispatch(Sent& sent);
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
    std::vector<Game> starts_;

    std::size_t batch_size_;
    std::shared_ptr<Buffers> batch_;
    // The actions whose ones each row of the batch's mask holds, to clear at the next recv().
    std::vector<std::uint16_t> batch_actions_;
    std::vector<std::uint16_t> batch_counts_;
    // The environments sent and not yet handed out by recv(); read and written by the
    // caller's thread alone.
    std::vector<std::uint8_t> in_flight_;
    std::size_t in_flight_count_ = 0;
    std::vector<std::uint8_t> marks_;  // send()'s check for repeated ids
    std::deque<Sent> sent_;
    std::vector<Sent*> spare_sent_;  // under done_mutex_
    // The environments finished and not yet handed out, a ring too; under done_mutex_.
    std::mutex done_mutex_;
    std::condition_variable done_changed_;
    std::vector<std::uint32_t> done_;
    std::size_t done_start_ = 0, done_count_ = 0;
    std::exception_ptr fault_;
    // Set by the caller's thread when a step failed, cleared by reset().
    bool faulted_ = false;
    std::string fault_message_;
    // Last: its threads stop, after the jobs in flight, before anything they use goes.
    std::unique_ptr<ThreadPool> pool_;
};

}  // namespace zelto::env
