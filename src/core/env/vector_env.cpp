// Stepping the environments: the batch checked, then each game moved, scored and written.
#include "env/vector_env.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelto::env {

namespace {

// Room for this many plies is made when an environment is built. A game keeps the plies since
// its last irreversible move only, and never more than 101 of them: the halfmove clock starts
// again at each pawn move or capture, which are irreversible, and the game ends once the
// clock reaches 100 (a fifty-move draw then stands, or there is no legal move).
inline constexpr std::size_t KEPT_PLIES = 128;

// The most environments a job of send() steps before it reports them finished.
inline constexpr std::size_t SENT_SLICE = 32;
// The fewest environments a thread takes in a call: below that, the few microseconds a thread
// costs to join a call outweigh what it saves. A step is some tenths of a microsecond an
// environment, a draw of an action a few nanoseconds.
inline constexpr std::size_t MIN_SHARE = 32;
inline constexpr std::size_t MIN_SAMPLE_SHARE = 2048;

// The index of `action` among the first `count` of `actions`, or -1. The list has room for
// MAX_LEGAL actions, all of them set, so that blocks of eight may be read past `count`; the
// actions listed are distinct, so the first hit is the only one.
int find_action(const std::uint16_t* actions, unsigned count, std::int64_t action) {
#if defined(__SSE2__)
    static_assert(MAX_LEGAL % 8 == 0);
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(action));
    for (unsigned k = 0; k < count; k += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(actions + k));
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted)));
        if (hits) {
            const unsigned index = k + static_cast<unsigned>(std::countr_zero(hits)) / 2;
            return index < count ? static_cast<int>(index) : -1;
        }
    }
#else
    for (unsigned k = 0; k < count; ++k) {
        if (actions[k] == action) return static_cast<int>(k);
    }
#endif
    return -1;
}

// Asks the processor ahead for the cache lines of `object`.
template <typename T>
void prefetch_object(const T& object) {
#if defined(__GNUC__)
    const char* bytes = reinterpret_cast<const char*>(&object);
    for (std::size_t at = 0; at < sizeof(T); at += 64) __builtin_prefetch(bytes + at);
#else
    (void)object;
#endif
}

}  // namespace

VectorEnv::VectorEnv(const MoveGenerator& generator, const Options& options, std::uint64_t seed)
    : options_(options), buffers_(std::make_shared<Buffers>()) {
    const std::size_t n = options.count;
    Buffers& b = *buffers_;
    if (options.observation == ObservationKind::bitboards) {
        b.bitboards.assign(n * BITBOARD_WORDS, 0);
        b.flags.assign(n, 0);
    } else {
        b.observation.assign(
            n * (options.observation == ObservationKind::pettingzoo ? STACK_CELLS : PLANE_CELLS),
            0);
    }
    b.mask.assign(n * action_count(), 0);
    b.reward.assign(n, 0.0f);
    b.terminated.assign(n, 0);
    b.truncated.assign(n, 0);
    b.sampled.assign(n, 0);
    plan_.assign(n, 0);
    batch_size_ = options.batch_size ? std::min(options.batch_size, n) : n;
    in_flight_.assign(n, 0);
    marks_.assign(n, 0);
    done_.assign(n, 0);
    envs_.reserve(n);
    const std::size_t plies =
        options.max_plies ? std::min<std::size_t>(options.max_plies + 1, KEPT_PLIES) : KEPT_PLIES;
    for (std::size_t i = 0; i < n; ++i) {
        Env& env = envs_.emplace_back(generator, options.observation);
        env.game.keep_move_lists(false);
        env.game.keep_history(false);
        env.game.reserve(plies);
    }
    this->seed(seed);
    // step() runs slices on the caller too, so that `threads` threads step in all; send()
    // leaves the caller free, so it needs `threads` of the pool's own.
    const std::size_t threads = std::max<std::size_t>(options.threads, 1);
    const bool batched = batch_size_ < n;
    const std::size_t workers = batched ? threads : threads - 1;
    if (workers) {
        const int first_cpu = options.affinity_offset < 0 ? -1
                              : batched                   ? options.affinity_offset
                                                          : options.affinity_offset + 1;
        pool_ = std::make_unique<ThreadPool>(workers, first_cpu);
    }
}

VectorEnv::~VectorEnv() {
    if (!pool_) return;
    try {
        pool_->wait_idle();
    } catch (...) {
        // A fault no recv() took: nobody is left to hand it to.
    }
}

void VectorEnv::set_start_positions(std::vector<Game> positions) {
    for (Game& game : positions) {
        game.keep_move_lists(false);
        game.keep_history(false);
    }
    starts_ = std::move(positions);
}

void VectorEnv::seed(std::uint64_t seed) {
    for (std::size_t i = 0; i < envs_.size(); ++i) envs_[i].random.seed(seed, i);
}

void VectorEnv::seed_one(std::size_t index, std::uint64_t seed) {
    envs_[index].random.seed(seed, 0);
}

void VectorEnv::reset_some(const std::uint8_t* mask) {
    refuse_if_faulted();
    if (!pool_) {
        for (std::size_t i = 0; i < envs_.size(); ++i) {
            if (mask[i]) restart(i);
        }
        return;
    }
    pool_->run(
        envs_.size(),
        [this, mask](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) {
                if (mask[i]) restart(i);
            }
        },
        0, MIN_SHARE);
}

void VectorEnv::reset() {
    if (faulted_ || in_flight_count_) [[unlikely]]
        recover();
    if (!pool_) {
        for (std::size_t i = 0; i < envs_.size(); ++i) restart(i);
        return;
    }
    pool_->run(
        envs_.size(),
        [this](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) restart(i);
        },
        0, MIN_SHARE);
}

void VectorEnv::recover() {
    if (pool_) {
        try {
            pool_->wait_idle();
        } catch (...) {
            // The jobs of send() catch their own exceptions; nothing else is submitted.
        }
    }
    {
        std::lock_guard lock(done_mutex_);
        done_start_ = 0;
        done_count_ = 0;
        fault_ = nullptr;
    }
    std::fill(in_flight_.begin(), in_flight_.end(), std::uint8_t{0});
    in_flight_count_ = 0;
    faulted_ = false;
    fault_message_.clear();
}

void VectorEnv::fail(std::exception_ptr error) {
    faulted_ = true;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        fault_message_ = e.what();
    } catch (...) {
        fault_message_ = "unknown exception";
    }
    throw WorkerFault(fault_message_, false);
}

void VectorEnv::throw_provoked_fault(std::size_t index) {
    envs_[index].fail_next = false;
    throw ChessError::fault("environment " + std::to_string(index) +
                            ": a fault provoked for testing");
}

void VectorEnv::restart(std::size_t index) {
    Env& env = envs_[index];
    env.fail_next = false;
    if (!starts_.empty()) {
        const std::size_t pick =
            starts_.size() == 1 ? 0 : env.random.below(static_cast<std::uint32_t>(starts_.size()));
        env.game.reset(starts_[pick]);
    } else if (options_.chess960) [[unlikely]] {
        env.game.reset_chess960(env.random.below(960));
    } else {
        env.game.reset();
    }
    env.history.clear();
    env.ended = false;
    Buffers& b = *buffers_;
    b.reward[index] = 0.0f;
    b.terminated[index] = 0;
    b.truncated[index] = 0;
    // A whole clear: the row is right again even after a caller wrote into it.
    std::memset(b.mask.data() + index * action_count(), 0, action_count());
    env.action_count = 0;
    write_row(index);
}

StepError VectorEnv::check(const std::int64_t* actions, std::size_t begin, std::size_t end) {
    const auto width = static_cast<std::int64_t>(action_count());
    for (std::size_t i = begin; i < end; ++i) {
        const std::int64_t action = actions[i];
        if (action < 0 || action >= width) {
            return {StepError::Kind::out_of_range, i, action};
        }
        const Env& env = envs_[i];
        if (env.ended) {
            plan_[i] = RESTART;
            continue;
        }
        const int k = find_action(env.actions, env.action_count, action);
        const std::int16_t found = k < 0 ? LOSE : static_cast<std::int16_t>(k);
        if (found == LOSE && options_.illegal == IllegalAction::raise) {
            return {StepError::Kind::illegal, i, action};
        }
        plan_[i] = found;
    }
    return {};
}

StepError VectorEnv::step(const std::int64_t* actions) {
    refuse_if_faulted();
    const std::size_t n = envs_.size();
    if (!pool_) {
        if (const StepError error = check(actions, 0, n)) return error;
        try {
            advance(0, n);
        } catch (...) {
            fail(std::current_exception());
        }
        return {};
    }
    // Every slice checked before any steps, in one call of the pool: the steps start once
    // every check is through, and only if none refused; the first environment refused is
    // reported. A slice that throws while stepping leaves the others stepped or not: the
    // batch is then inconsistent, and fail() makes every later call refuse until reset().
    std::atomic<std::size_t> first{n};
    try {
        pool_->run_phased(
            n,
            [&](std::size_t begin, std::size_t end, std::size_t) {
                if (const StepError error = check(actions, begin, end)) {
                    std::size_t seen = first.load(std::memory_order_relaxed);
                    while (error.env < seen && !first.compare_exchange_weak(seen, error.env)) {
                    }
                }
            },
            [&](std::size_t begin, std::size_t end, std::size_t) {
                if (first.load(std::memory_order_relaxed) == n) advance(begin, end);
            },
            0, MIN_SHARE);
    } catch (...) {
        fail(std::current_exception());
    }
    const std::size_t refused = first.load();
    if (refused < n) return check(actions, refused, refused + 1);
    return {};
}

void VectorEnv::advance(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        // Two stages of asking ahead: the game object four environments ahead, then, two
        // ahead, what its pointers lead to (which reading them would otherwise wait for).
        if (i + 4 < end) prefetch_object(envs_[i + 4].game);
        if (i + 2 < end) envs_[i + 2].game.prefetch();
        if (i + 1 < end) prefetch_row(i + 1);
        advance_one(i);
    }
}

void VectorEnv::advance_one(std::size_t i) {
    if (envs_[i].fail_next) [[unlikely]]
        throw_provoked_fault(i);
    const std::int16_t plan = plan_[i];
    if (plan == RESTART) {
        restart(i);
    } else if (plan == LOSE) {
        // The position stays as it was; the game is over, lost by the side to move.
        Buffers& b = *buffers_;
        envs_[i].ended = true;
        b.reward[i] = -1.0f;
        b.terminated[i] = 1;
        b.truncated[i] = 0;
    } else {
        Env& env = envs_[i];
        play(i, env.game.legal_moves()[plan]);
    }
}

StepError VectorEnv::send(const std::int64_t* actions, const std::int64_t* ids, std::size_t count) {
    refuse_if_faulted();
    const std::size_t n = envs_.size();
    if (!ids) count = n;
    auto id_at = [&](std::size_t k) { return ids ? ids[k] : static_cast<std::int64_t>(k); };
    StepError error;
    std::size_t marked = 0;
    for (; marked < count; ++marked) {
        const std::int64_t id = id_at(marked);
        if (id < 0 || id >= static_cast<std::int64_t>(n)) {
            error = {StepError::Kind::id_out_of_range, marked, id};
            break;
        }
        const auto i = static_cast<std::size_t>(id);
        if (marks_[i]) {
            error = {StepError::Kind::id_repeated, marked, id};
            break;
        }
        if (in_flight_[i]) {
            error = {StepError::Kind::id_in_flight, marked, id};
            break;
        }
        marks_[i] = 1;
    }
    for (std::size_t k = 0; k < marked; ++k) marks_[static_cast<std::size_t>(id_at(k))] = 0;
    if (error) return error;
    // The actions, as step() checks them; an error names the environment.
    for (std::size_t k = 0; k < count; ++k) {
        const auto i = static_cast<std::size_t>(id_at(k));
        const std::int64_t action = actions[k];
        if (action < 0 || action >= static_cast<std::int64_t>(action_count())) {
            return {StepError::Kind::out_of_range, i, action};
        }
        const Env& env = envs_[i];
        if (env.ended) {
            plan_[i] = RESTART;
            continue;
        }
        const int found = find_action(env.actions, env.action_count, action);
        if (found < 0 && options_.illegal == IllegalAction::raise) {
            return {StepError::Kind::illegal, i, action};
        }
        plan_[i] = found < 0 ? LOSE : static_cast<std::int16_t>(found);
    }
    Sent& sent = new_sent(count);
    for (std::size_t k = 0; k < count; ++k) {
        const auto i = static_cast<std::uint32_t>(id_at(k));
        in_flight_[i] = 1;
        sent.ids[k] = i;
    }
    dispatch(sent);
    return {};
}

void VectorEnv::send_reset() {
    // After a fault every environment is sent back to a start: the ones in flight are waited
    // for and dropped first.
    if (faulted_) recover();
    if (in_flight_count_) throw ChessError::invalid("environments are in flight");
    const std::size_t n = envs_.size();
    Sent& sent = new_sent(n);
    for (std::size_t i = 0; i < n; ++i) {
        plan_[i] = RESTART;
        in_flight_[i] = 1;
        sent.ids[i] = static_cast<std::uint32_t>(i);
    }
    dispatch(sent);
}

VectorEnv::Sent& VectorEnv::new_sent(std::size_t count) {
    Sent* sent;
    {
        std::lock_guard lock(done_mutex_);
        if (spare_sent_.empty()) {
            sent = &sent_.emplace_back();
            spare_sent_.reserve(sent_.size());
        } else {
            sent = spare_sent_.back();
            spare_sent_.pop_back();
        }
    }
    sent->ids.resize(count);
    sent->left.store(count, std::memory_order_relaxed);
    return *sent;
}

void VectorEnv::dispatch(Sent& sent) {
    const std::size_t count = sent.ids.size();
    in_flight_count_ += count;
    Sent* const batch = &sent;
    auto job = [this, batch](std::size_t begin, std::size_t end, std::size_t) {
        std::uint32_t ids[SENT_SLICE];
        std::exception_ptr error;
        std::size_t m = 0;
        for (std::size_t k = begin; k < end; ++k) {
            const std::uint32_t i = batch->ids[k];
            if (!error) {
                try {
                    advance_one(i);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            ids[m++] = i;
            if (m == SENT_SLICE || k + 1 == end) {
                finished(ids, m, std::exchange(error, nullptr));
                m = 0;
            }
        }
        // The last slice through hands the ids' room back.
        if (batch->left.fetch_sub(end - begin, std::memory_order_acq_rel) == end - begin) {
            std::lock_guard lock(done_mutex_);
            spare_sent_.push_back(batch);
        }
    };
    if (!pool_) {
        job(0, count, 0);
        return;
    }
    // Slices small enough that the first environments finished come back early, and large
    // enough that the lock of the finished list is not taken for every one.
    const std::size_t threads = pool_->workers();
    const std::size_t grain = std::clamp<std::size_t>(count / (8 * threads), 1, SENT_SLICE);
    pool_->submit(count, job, grain);
}

void VectorEnv::finished(const std::uint32_t* ids, std::size_t count, std::exception_ptr error) {
    const std::size_t n = envs_.size();
    {
        std::lock_guard lock(done_mutex_);
        for (std::size_t k = 0; k < count; ++k) done_[(done_start_ + done_count_ + k) % n] = ids[k];
        done_count_ += count;
        // This thread lets go of the exception under the lock too: the caller that takes the
        // fault then holds every reference, and frees it after reading it, never this thread.
        if (error && !fault_) fault_ = std::move(error);
        error = nullptr;
    }
    done_changed_.notify_one();
}

const std::shared_ptr<Buffers>& VectorEnv::batch_buffers() {
    if (batch_) return batch_;
    auto made = std::make_shared<Buffers>();
    const std::size_t rows = batch_size_;
    if (options_.observation == ObservationKind::bitboards) {
        made->bitboards.assign(rows * BITBOARD_WORDS, 0);
        made->flags.assign(rows, 0);
    } else {
        made->observation.assign(
            rows *
                (options_.observation == ObservationKind::pettingzoo ? STACK_CELLS : PLANE_CELLS),
            0);
    }
    made->mask.assign(rows * action_count(), 0);
    made->reward.assign(rows, 0.0f);
    made->terminated.assign(rows, 0);
    made->truncated.assign(rows, 0);
    made->env_id.assign(rows, 0);
    batch_actions_.assign(rows * MAX_LEGAL, 0);
    batch_counts_.assign(rows, 0);
    batch_ = std::move(made);
    return batch_;
}

void VectorEnv::recv() {
    refuse_if_faulted();
    const std::size_t n = envs_.size(), rows = batch_size_;
    if (in_flight_count_ < rows)
        throw ChessError::invalid("fewer environments in flight than a batch");
    Buffers& out = *batch_buffers();
    {
        std::unique_lock lock(done_mutex_);
        done_changed_.wait(lock, [&] { return done_count_ >= rows || fault_; });
        if (fault_) {
            std::exception_ptr error = std::exchange(fault_, nullptr);
            lock.unlock();
            // The environments sent stay in flight (some may still be stepping): reset()
            // waits for them.
            fail(error);
        }
        for (std::size_t k = 0; k < rows; ++k) {
            out.env_id[k] = static_cast<std::int32_t>(done_[(done_start_ + k) % n]);
        }
        done_start_ = (done_start_ + rows) % n;
        done_count_ -= rows;
    }
    const Buffers& b = *buffers_;
    const std::size_t cells =
        options_.observation == ObservationKind::pettingzoo ? STACK_CELLS : PLANE_CELLS;
    for (std::size_t k = 0; k < rows; ++k) {
        const auto i = static_cast<std::size_t>(out.env_id[k]);
        if (options_.observation == ObservationKind::bitboards) {
            std::memcpy(out.bitboards.data() + k * BITBOARD_WORDS,
                        b.bitboards.data() + i * BITBOARD_WORDS, BITBOARD_WORDS * 8);
            out.flags[k] = b.flags[i];
        } else {
            std::memcpy(out.observation.data() + k * cells, b.observation.data() + i * cells,
                        cells);
        }
        // The mask row from the environment's list of legal actions: the slot's last ones
        // cleared, the new ones set, some sixty bytes written where a copy of the row would
        // move thousands.
        std::int8_t* mask = out.mask.data() + k * action_count();
        std::uint16_t* kept = batch_actions_.data() + k * MAX_LEGAL;
        for (std::size_t j = 0; j < batch_counts_[k]; ++j) mask[kept[j]] = 0;
        const Env& env = envs_[i];
        for (std::size_t j = 0; j < env.action_count; ++j) {
            mask[env.actions[j]] = 1;
            kept[j] = env.actions[j];
        }
        batch_counts_[k] = env.action_count;
        out.reward[k] = b.reward[i];
        out.terminated[k] = b.terminated[i];
        out.truncated[k] = b.truncated[i];
        in_flight_[i] = 0;
    }
    in_flight_count_ -= rows;
}

void VectorEnv::prefetch_row(std::size_t index) const {
#if defined(__GNUC__)
    // The bitboard row, written whole. (The mask row's ones, scattered, gain nothing from
    // being asked for ahead: measured.)
    if (options_.observation == ObservationKind::bitboards) {
        const std::uint64_t* row = buffers_->bitboards.data() + index * BITBOARD_WORDS;
        for (std::size_t line = 0; line < BITBOARD_WORDS; line += 8) {
            __builtin_prefetch(row + line, 1);
        }
    }
#else
    (void)index;
#endif
}

void VectorEnv::play(std::size_t index, ChessMove move) {
    Env& env = envs_[index];
    Game& game = env.game;
    game.push(move);
    env.history.record(game);
    // The game ends as soon as a draw can be claimed, or when the side to move has no legal
    // move, or neither side can mate; the result is the one the claim gives.
    const bool over =
        game.legal_move_count() == 0 || game.is_insufficient_material() || game.can_claim_draw();
    Buffers& b = *buffers_;
    b.reward[index] = 0.0f;
    b.terminated[index] = 0;
    b.truncated[index] = 0;
    if (over) {
        const Outcome outcome = game.outcome(true);
        // Only the side that has just moved can have won.
        if (outcome.termination == Termination::checkmate) b.reward[index] = 1.0f;
        b.terminated[index] = 1;
        env.ended = true;
    } else if (options_.max_plies && game.ply_count() >= options_.max_plies) {
        b.truncated[index] = 1;
        env.ended = true;
    }
    write_row(index);
}

void VectorEnv::write_row(std::size_t index) {
    Env& env = envs_[index];
    Game& game = env.game;
    const std::size_t count = game.legal_move_count();
    if (count > MAX_LEGAL) throw ChessError::fault("More legal moves than any position has");
    const ChessMove* moves = game.legal_moves();
    const Colour side = game.side_to_move();
    std::int8_t* mask = buffers_->mask.data() + index * action_count();
    std::uint16_t* actions = env.actions;
    // The row holds the last mask written: only its ones are cleared.
    const std::size_t written = env.action_count;
#if defined(__GNUC__)
#pragma GCC unroll 4
#endif
    for (std::size_t k = 0; k < written; ++k) mask[actions[k]] = 0;
    if (options_.chess960) [[unlikely]] {
        chess960_actions_of(moves, count, side, actions);
    } else {
        actions_of(moves, count, side, actions);
    }
#if defined(__GNUC__)
#pragma GCC unroll 4
#endif
    for (std::size_t k = 0; k < count; ++k) mask[actions[k]] = 1;
    env.action_count = static_cast<std::uint16_t>(count);
    Buffers& b = *buffers_;
    if (options_.observation == ObservationKind::pettingzoo) {
        env.history.write_stack(game, side, b.observation.data() + index * STACK_CELLS);
    } else if (options_.observation == ObservationKind::planes) {
        write_planes(game, side, b.observation.data() + index * PLANE_CELLS);
    } else {
        env.history.write_bitboards(game, side, b.bitboards.data() + index * BITBOARD_WORDS,
                                    b.flags.data() + index);
    }
}

void VectorEnv::sample_actions() {
    refuse_if_faulted();
    std::int64_t* out = buffers_->sampled.data();
    auto sample = [this, out](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) {
            if (in_flight_[i]) continue;
            Env& env = envs_[i];
            out[i] = env.action_count ? env.actions[env.random.below(env.action_count)] : 0;
        }
    };
    if (pool_) {
        pool_->run(envs_.size(), sample, 0, MIN_SAMPLE_SHARE);
    } else {
        sample(0, envs_.size(), 0);
    }
}

struct VectorEnv::Saved {
    std::vector<Env, HugePageAllocator<Env>> envs;
    Buffers buffers;
};

std::shared_ptr<const VectorEnv::Saved> VectorEnv::save() const {
    return std::make_shared<const Saved>(Saved{envs_, *buffers_});
}

void VectorEnv::restore(const Saved& saved) {
    // Element by element: the buffers keep their memory, which arrays handed out point into.
    for (std::size_t i = 0; i < envs_.size(); ++i) envs_[i] = saved.envs[i];
    Buffers& b = *buffers_;
    const Buffers& s = saved.buffers;
    std::copy(s.observation.begin(), s.observation.end(), b.observation.begin());
    std::copy(s.bitboards.begin(), s.bitboards.end(), b.bitboards.begin());
    std::copy(s.flags.begin(), s.flags.end(), b.flags.begin());
    std::copy(s.mask.begin(), s.mask.end(), b.mask.begin());
    std::copy(s.reward.begin(), s.reward.end(), b.reward.begin());
    std::copy(s.terminated.begin(), s.terminated.end(), b.terminated.begin());
    std::copy(s.truncated.begin(), s.truncated.end(), b.truncated.begin());
    std::copy(s.sampled.begin(), s.sampled.end(), b.sampled.begin());
}

void VectorEnv::observe(std::size_t index, Colour view, std::uint8_t* cells, std::uint64_t* words,
                        std::uint32_t* flags) const {
    const Env& env = envs_[index];
    if (options_.observation == ObservationKind::pettingzoo) {
        env.history.write_stack(env.game, view, cells);
    } else if (options_.observation == ObservationKind::planes) {
        write_planes(env.game, view, cells);
    } else {
        env.history.write_bitboards(env.game, view, words, flags);
    }
}

}  // namespace zelto::env
