// Stepping the environments: the batch checked, then each game moved, scored and written.
#include "env/vector_env.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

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
}

void VectorEnv::seed(std::uint64_t seed) {
    for (std::size_t i = 0; i < envs_.size(); ++i) envs_[i].random.seed(seed, i);
}

void VectorEnv::reset() {
    for (std::size_t i = 0; i < envs_.size(); ++i) restart(i);
}

void VectorEnv::restart(std::size_t index) {
    Env& env = envs_[index];
    if (options_.chess960) [[unlikely]] {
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

StepError VectorEnv::step(const std::int64_t* actions) {
    const auto width = static_cast<std::int64_t>(action_count());
    for (std::size_t i = 0; i < envs_.size(); ++i) {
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
    Buffers& b = *buffers_;
    for (std::size_t i = 0; i < envs_.size(); ++i) {
        // Two stages of asking ahead: the game object four environments ahead, then, two
        // ahead, what its pointers lead to (which reading them would otherwise wait for).
        if (i + 4 < envs_.size()) prefetch_object(envs_[i + 4].game);
        if (i + 2 < envs_.size()) envs_[i + 2].game.prefetch();
        if (i + 1 < envs_.size()) prefetch_row(i + 1);
        const std::int16_t plan = plan_[i];
        if (plan == RESTART) {
            restart(i);
        } else if (plan == LOSE) {
            // The position stays as it was; the game is over, lost by the side to move.
            envs_[i].ended = true;
            b.reward[i] = -1.0f;
            b.terminated[i] = 1;
            b.truncated[i] = 0;
        } else {
            Env& env = envs_[i];
            play(i, env.game.legal_moves()[plan]);
        }
    }
    return {};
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
    std::int64_t* out = buffers_->sampled.data();
    for (std::size_t i = 0; i < envs_.size(); ++i) {
        Env& env = envs_[i];
        out[i] = env.action_count ? env.actions[env.random.below(env.action_count)] : 0;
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
