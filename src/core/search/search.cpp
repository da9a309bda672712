// The search's rounds: descents that hand out leaves, the network's answers expanding them and
// backed up, and the moves played from the roots.
#include "search/search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/fault.hpp"
#include "env/vector_env.hpp"

namespace zelto::search {

namespace {

// Stack arrays and row strides below have this size, so write_game_row and expand_children throw
// on a larger move count before they write anything.
inline constexpr std::size_t MAX_LEGAL_MOVES = env::MAX_LEGAL;

// A uniform draw in (0, 1).
double uniform(env::Random& random) {
    // The top 53 bits are used, and the half step keeps 0 out, so that callers can take the
    // logarithm of a draw.
    return (static_cast<double>(random.next() >> 11) + 0.5) * 0x1.0p-53;
}

// A standard normal draw by the Box-Muller transform: one uniform sets the radius, the other the
// angle. It uses up two draws per call.
double normal(env::Random& random) {
    const double u = uniform(random), v = uniform(random);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// A draw from Gamma(alpha, 1): Marsaglia and Tsang's method, with the power of a uniform
// draw for alpha below 1.
double gamma_draw(env::Random& random, double alpha) {
    // The loop below needs alpha of at least 1, so alpha 0.3 is drawn as Gamma(1.3) scaled by u **
    // (1 / 0.3).
    if (alpha < 1.0)
        return gamma_draw(random, alpha + 1.0) * std::pow(uniform(random), 1.0 / alpha);
    const double d = alpha - 1.0 / 3.0, c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
        const double x = normal(random);
        double v = 1.0 + c * x;
        // The cube of a value at or below zero would have no logarithm for the test below, so a
        // new normal is drawn.
        if (v <= 0) continue;
        v = v * v * v;
        if (std::log(uniform(random)) < 0.5 * x * x + d - d * v + d * std::log(v)) return d * v;
    }
}

// The sequential halving's visit targets for `considered` actions and `simulations`: entry s
// is the visit count an action must have to be chosen at the root's simulation s.
void halving_sequence(std::uint32_t considered, std::uint32_t simulations, std::uint32_t* out) {
    // With one action there is nothing to halve: it has s visits at simulation s, so the target is
    // s itself.
    if (considered <= 1) {
        for (std::uint32_t s = 0; s < simulations; ++s) out[s] = s;
        return;
    }
    // The number of halving rounds, among which the simulations are shared. For 4 actions and 8
    // simulations it is 2: the first round visits 4 actions once, the second visits 2 actions
    // twice, and the targets come out as 0 0 0 0 1 1 2 2.
    const auto log2max =
        static_cast<std::uint32_t>(std::ceil(std::log2(static_cast<double>(considered))));
    std::vector<std::uint32_t> visits(considered, 0);
    std::uint32_t n = considered, written = 0;
    while (written < simulations) {
        // At least one pass per round, or the loop would make no progress when there are fewer
        // simulations than log2max * n.
        const std::uint32_t extra =
            std::max<std::uint32_t>(1, static_cast<std::uint32_t>(simulations / (log2max * n)));
        for (std::uint32_t e = 0; e < extra && written < simulations; ++e) {
            for (std::uint32_t i = 0; i < n && written < simulations; ++i)
                out[written++] = visits[i];
            for (std::uint32_t i = 0; i < n; ++i) ++visits[i];
        }
        // Two actions stay in to the end, so the remaining simulations still compare a pair; 3
        // goes to 2, not to 1.
        n = std::max<std::uint32_t>(2, n / 2);
    }
}

// Whether the game ends in its position, as VectorEnv ends it, and the value then for the
// side to move.
template <typename Node>
void prefetch_block(const Node* first, std::size_t count) {
    // One hint per 64 bytes. A prefetch changes no result, so the step matters for speed alone,
    // and a count of 0 does nothing.
    const char* begin = reinterpret_cast<const char*>(first);
    const char* end = reinterpret_cast<const char*>(first + count);
    for (const char* line = begin; line < end; line += 64) __builtin_prefetch(line);
}

// Tests for a position without moves before the draws, so a mate that also meets a draw rule still
// counts as a loss for the side to move. `value` is written when the answer is true and left alone
// otherwise, so callers must look at the answer first.
bool terminal_value(Game& game, float& value) {
    if (game.legal_move_count() == 0) {
        value = game.is_check() ? -1.0f : 0.0f;
        return true;
    }
    if (game.is_insufficient_material() || game.can_claim_draw()) {
        value = 0.0f;
        return true;
    }
    return false;
}

}  // namespace

// Sizes the arrays for `games` trees and `leaves_per_game` leaf rows per tree, then starts the
// games through reset(). Just the arrays of the chosen observation kind are filled, so code that
// writes observations must switch on the same option.
Search::Search(const MoveGenerator& generator, const Options& options, std::uint64_t seed)
    : generator_(&generator), options_(options), buffers_(std::make_shared<Buffers>()) {
    const std::size_t n = options.games;
    const std::size_t rows = n * options.leaves_per_game;
    Buffers& b = *buffers_;
    if (options.observation == env::ObservationKind::bitboards) {
        b.leaf_bitboards.assign(rows * env::BITBOARD_WORDS, 0);
        b.leaf_flags.assign(rows, 0);
        b.bitboards.assign(n * env::BITBOARD_WORDS, 0);
        b.flags.assign(n, 0);
    } else {
        const std::size_t cells = options.observation == env::ObservationKind::pettingzoo
                                      ? env::STACK_CELLS
                                      : env::PLANE_CELLS;
        b.leaf_observation.assign(rows * cells, 0);
        b.observation.assign(n * cells, 0);
    }
    b.leaf_mask.assign(rows * ACTION_COUNT, 0);
    b.mask.assign(n * ACTION_COUNT, 0);
    b.reward.assign(n, 0.0f);
    b.terminated.assign(n, 0);
    b.truncated.assign(n, 0);
    b.policy.assign(n * ACTION_COUNT, 0.0f);
    b.chosen.assign(n, 0);
    b.root_value.assign(n, 0.0f);
    // These lists remember which mask entries a row has set, so that a rewrite clears those few
    // instead of ACTION_COUNT entries.
    mask_written_.assign(rows * MAX_LEGAL_MOVES, 0);
    mask_count_.assign(rows, 0);
    game_mask_written_.assign(n * MAX_LEGAL_MOVES, 0);
    game_mask_count_.assign(n, 0);
    plan_.assign(n, 0);
    leaves_.assign(rows, Leaf{});
    leaf_actions_.assign(rows * MAX_LEGAL_MOVES, 0);
    staged_.assign(rows * MAX_LEGAL_MOVES, 0.0f);
    errors_.assign(n, InputError{});
    if (options.root == RootKind::gumbel) {
        const std::uint32_t m = options.max_considered;
        // One row of targets for each number of considered actions from 0 to m, so
        // select_gumbel_root can index by that number directly. With m = 16 and 32 simulations
        // this is 17 * 32 = 544 entries.
        considered_.assign(static_cast<std::size_t>(m + 1) * options.simulations, 0);
        for (std::uint32_t k = 0; k <= m; ++k) {
            halving_sequence(
                k, options.simulations,
                considered_.data() + static_cast<std::size_t>(k) * options.simulations);
        }
    }
    trees_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Tree& tree = trees_.emplace_back(generator, options.observation);
        tree.game.reserve(256);
        tree.gumbel.reserve(MAX_LEGAL_MOVES);
    }
    // The caller runs slices too, so that `threads` threads run them in all.
    const std::size_t threads = std::max<std::size_t>(options.threads, 1);
    // Worker w uses the LANES histories from w * LANES on, so threads never share one.
    scratch_histories_.assign(threads * LANES, env::History(options.observation));
    if (threads > 1) {
        const int first_cpu = options.affinity_offset < 0 ? -1 : options.affinity_offset + 1;
        pool_ = std::make_unique<ThreadPool>(threads - 1, first_cpu);
    }
    // This comes last because restarting a game writes into the trees, buffers and lists made
    // above.
    reset(&seed);
}

// Leaves a single fresh root at index 0. Other methods read nodes[0] without a test, so a tree
// must not be left empty. Clearing `prepared` lets the new root get its own random draws once it
// is expanded.
void Search::clear_tree(Tree& tree) {
    tree.nodes.clear();
    tree.nodes.emplace_back();
    tree.done = 0;
    tree.in_flight = 0;
    tree.prepared = false;
}

// Puts one game at the position of `fen`, or at the game's reset position when it is null, with an
// empty history and a fresh tree. The history must be cleared before write_game_row, which may
// read it for the observation.
void Search::restart(std::size_t index, const std::string* fen) {
    Tree& tree = trees_[index];
    if (fen) {
        tree.game = Game::from_fen(*generator_, *fen);
        // The assignment replaced the game object, so the room the constructor asked for is asked
        // for again.
        tree.game.reserve(256);
    } else {
        tree.game.reset();
    }
    tree.history.clear();
    clear_tree(tree);
    Buffers& b = *buffers_;
    b.reward[index] = 0.0f;
    b.terminated[index] = 0;
    b.truncated[index] = 0;
    float value;
    // A position given that already ends its game ends it at once: the next step starts it
    // again.
    tree.ended = fen && terminal_value(tree.game, value);
    if (tree.ended) b.terminated[index] = 1;
    write_game_row(index);
}

// Starts all games again. A null seed lets each game's random source run on from where it was, and
// null `fens` restarts them without given positions.
void Search::reset(const std::uint64_t* seed, const std::vector<std::string>* fens) {
    if (fens) {
        if (fens->size() != trees_.size()) throw ChessError::invalid("one FEN per game is needed");
        // Every FEN read first, so that a bad one changes nothing.
        for (const std::string& fen : *fens) (void)Game::from_fen(*generator_, fen);
    }
    // Leaves handed out earlier belong to trees about to be cleared, so an apply() before the next
    // gather() reports no_pending.
    pending_rows_ = 0;
    has_pending_ = false;
    for_games([&](std::size_t i, std::size_t) {
        // Seeding by game index gives a game its own source, whichever thread runs it.
        if (seed) trees_[i].random.seed(*seed, i);
        trees_[i].gathered = 0;
        restart(i, fens ? &(*fens)[i] : nullptr);
    });
}

// Writes the mask and observation of a game's current position, the row a caller sees between
// steps. It must run after the game and its history have moved on together.
void Search::write_game_row(std::size_t index) {
    Tree& tree = trees_[index];
    Game& game = tree.game;
    const std::size_t count = game.legal_move_count();
    if (count > MAX_LEGAL_MOVES) throw ChessError::fault("More legal moves than any position has");
    const Colour side = game.side_to_move();
    Buffers& b = *buffers_;
    std::int8_t* mask = b.mask.data() + index * ACTION_COUNT;
    std::uint16_t* written = game_mask_written_.data() + index * MAX_LEGAL_MOVES;
    // The old marks are cleared first, because actions_of overwrites the list that says where they
    // are.
    for (std::size_t k = 0; k < game_mask_count_[index]; ++k) mask[written[k]] = 0;
    actions_of(game.legal_moves(), count, side, written);
    for (std::size_t k = 0; k < count; ++k) mask[written[k]] = 1;
    game_mask_count_[index] = static_cast<std::uint16_t>(count);
    switch (options_.observation) {
        case env::ObservationKind::pettingzoo:
            tree.history.write_stack(game, side, b.observation.data() + index * env::STACK_CELLS);
            break;
        case env::ObservationKind::planes:
            env::write_planes(game, side, b.observation.data() + index * env::PLANE_CELLS);
            break;
        case env::ObservationKind::bitboards:
            tree.history.write_bitboards(game, side,
                                         b.bitboards.data() + index * env::BITBOARD_WORDS,
                                         b.flags.data() + index);
            break;
    }
}

// Like write_game_row, but for a leaf row and with the history of the descent. It has to run while
// tree.game still stands at the leaf, and after expand_children, whose check bounds the move count
// used here.
void Search::write_leaf_row(std::size_t row, Tree& tree, const env::History& history) {
    Game& game = tree.game;
    const Colour side = game.side_to_move();
    Buffers& b = *buffers_;
    std::int8_t* mask = b.leaf_mask.data() + row * ACTION_COUNT;
    std::uint16_t* written = mask_written_.data() + row * MAX_LEGAL_MOVES;
    for (std::size_t k = 0; k < mask_count_[row]; ++k) mask[written[k]] = 0;
    const std::size_t count = game.legal_move_count();
    actions_of(game.legal_moves(), count, side, written);
    for (std::size_t k = 0; k < count; ++k) mask[written[k]] = 1;
    mask_count_[row] = static_cast<std::uint16_t>(count);
    switch (options_.observation) {
        case env::ObservationKind::pettingzoo:
            history.write_stack(game, side, b.leaf_observation.data() + row * env::STACK_CELLS);
            break;
        case env::ObservationKind::planes:
            env::write_planes(game, side, b.leaf_observation.data() + row * env::PLANE_CELLS);
            break;
        case env::ObservationKind::bitboards:
            history.write_bitboards(game, side, b.leaf_bitboards.data() + row * env::BITBOARD_WORDS,
                                    b.leaf_flags.data() + row);
            break;
    }
}

// Copies one leaf row over another while gather() closes the gaps. The source keeps its mask and
// list, which still match, so a later write to that slot clears the right entries. The two rows
// must differ, since memcpy does not allow overlap.
void Search::move_leaf_row(std::size_t from, std::size_t to) {
    Buffers& b = *buffers_;
    std::int8_t* mask = b.leaf_mask.data() + to * ACTION_COUNT;
    std::uint16_t* written = mask_written_.data() + to * MAX_LEGAL_MOVES;
    for (std::size_t k = 0; k < mask_count_[to]; ++k) mask[written[k]] = 0;
    const std::uint16_t count = mask_count_[from];
    std::memcpy(written, mask_written_.data() + from * MAX_LEGAL_MOVES, count * sizeof *written);
    for (std::size_t k = 0; k < count; ++k) mask[written[k]] = 1;
    mask_count_[to] = count;
    switch (options_.observation) {
        case env::ObservationKind::pettingzoo:
        case env::ObservationKind::planes: {
            const std::size_t cells = options_.observation == env::ObservationKind::planes
                                          ? env::PLANE_CELLS
                                          : env::STACK_CELLS;
            std::memcpy(b.leaf_observation.data() + to * cells,
                        b.leaf_observation.data() + from * cells, cells);
            break;
        }
        case env::ObservationKind::bitboards:
            std::memcpy(b.leaf_bitboards.data() + to * env::BITBOARD_WORDS,
                        b.leaf_bitboards.data() + from * env::BITBOARD_WORDS,
                        env::BITBOARD_WORDS * sizeof(std::uint64_t));
            b.leaf_flags[to] = b.leaf_flags[from];
            break;
    }
}

// Appends a child for each legal move as one block at the end of the pool and links it from
// `node`. The game must stand at that node's position. The resize may move the pool, so references
// to nodes taken before the call are invalid after it.
void Search::expand_children(Tree& tree, std::uint32_t node) {
    Game& game = tree.game;
    const std::size_t count = game.legal_move_count();
    if (count > MAX_LEGAL_MOVES) throw ChessError::fault("More legal moves than any position has");
    const ChessMove* moves = game.legal_moves();
    std::uint16_t actions[MAX_LEGAL_MOVES];
    actions_of(moves, count, game.side_to_move(), actions);
    // The children in increasing order of action: the actions marked in a bitmap, read back
    // in order (fewer steps than sorting a few dozen keys that come in no useful order).
    std::uint64_t marked[(ACTION_COUNT + 63) / 64] = {};
    std::uint8_t index_of[ACTION_COUNT];  // only the marked entries are read
    // Action 130 sets bit 2 of word 2. The move's index is kept in a byte, which suffices while
    // MAX_LEGAL_MOVES is at most 256.
    for (std::size_t k = 0; k < count; ++k) {
        marked[actions[k] >> 6] |= std::uint64_t{1} << (actions[k] & 63);
        index_of[actions[k]] = static_cast<std::uint8_t>(k);
    }
    const auto first = static_cast<std::uint32_t>(tree.nodes.size());
    tree.nodes.resize(first + count);
    Node* child = tree.nodes.data() + first;
    for (std::size_t w = 0; w < std::size(marked); ++w) {
        // The lowest set bit is read and then cleared, so the actions come out in rising order;
        // ties in the selections below therefore go to the lower action.
        for (std::uint64_t bits = marked[w]; bits; bits &= bits - 1) {
            const auto action = static_cast<std::uint16_t>(w * 64 + std::countr_zero(bits));
            child->move = moves[index_of[action]];
            child->action = action;
            ++child;
        }
    }
    // The parent is looked up after the resize, not before, as its address may have changed.
    Node& parent = tree.nodes[node];
    parent.first_child = first;
    parent.child_count = static_cast<std::uint16_t>(count);
}

// Adds the randomness of the root once per searched position, with `prepared` as the guard. It is
// called when the root's own answer arrives, and from open_game for a root that was already
// expanded when its subtree was kept; for an unexpanded root it does nothing.
void Search::prepare_root(Tree& tree) {
    Node& root = tree.nodes[0];
    if (tree.prepared || root.state != EXPANDED) return;
    tree.prepared = true;
    Node* children = tree.nodes.data() + root.first_child;
    const std::size_t count = root.child_count;
    if (options_.root == RootKind::gumbel) {
        tree.gumbel.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            // A standard Gumbel draw per child, held beside the tree and added to the logits at
            // the root; a uniform of 0.5 gives about 0.37.
            tree.gumbel[k] = static_cast<float>(-std::log(-std::log(uniform(tree.random))));
        }
        return;
    }
    const double fraction = options_.dirichlet_fraction;
    if (fraction <= 0 || count == 0) return;
    double noise[MAX_LEGAL_MOVES];
    double total = 0;
    for (std::size_t k = 0; k < count; ++k) {
        noise[k] = gamma_draw(tree.random, options_.dirichlet_alpha);
        total += noise[k];
    }
    // With a very small alpha the gamma draws can all underflow to 0; the priors then stay as they
    // are instead of being divided by zero.
    if (!(total > 0)) return;
    for (std::size_t k = 0; k < count; ++k) {
        // With a fraction of 0.25, a prior of 0.4 and a noise share of 0.2 give 0.75 * 0.4 + 0.25
        // * 0.2 = 0.35. Both parts sum to 1, so the mixed priors do too.
        children[k].prior =
            static_cast<float>((1 - fraction) * children[k].prior + fraction * noise[k] / total);
    }
}

// Picks the child with the best sum of mean value and exploration bonus. A child's value_sum is
// already from the view of the side choosing here, so no sign is turned. Visits include the
// virtual losses of descents still waiting for answers.
std::uint32_t Search::select_puct(const Tree& tree, const Node& parent) const {
    const double n = parent.visits;
    // The exploration factor starts near c_init and grows with the logarithm of the parent's
    // visits, slowly while they are few beside c_base.
    const double c = options_.c_init + std::log((1.0 + n + options_.c_base) / options_.c_base);
    const double scale = c * std::sqrt(n);
    const Node* children = tree.nodes.data() + parent.first_child;
    const std::uint32_t count = parent.child_count;
    // Q + scale * P / (1 + N) per child, N = 0 giving Q = 0: the scores first, then the first
    // best of them. The divisions, which bound this loop, go two children at a time; they are
    // the same IEEE operations in the same order as one at a time, so every score, and every
    // choice, is the same.
    double scores[MAX_LEGAL_MOVES];
    std::uint32_t k = 0;
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd(), scales = _mm_set1_pd(scale);
    for (; k + 2 <= count; k += 2) {
        const Node& a = children[k];
        const Node& b = children[k + 1];
        const __m128d visits = _mm_set_pd(b.visits, a.visits);
        const __m128d sums = _mm_set_pd(b.value_sum, a.value_sum);
        const __m128d priors = _mm_set_pd(b.prior, a.prior);
        // Both lanes are divided, so an unvisited child divides by 1 instead of 0, and the mask
        // then sets its Q to 0, as the branch of the scalar loop does.
        const __m128d q =
            _mm_and_pd(_mm_div_pd(sums, _mm_max_pd(visits, one)), _mm_cmpneq_pd(visits, zero));
        const __m128d u = _mm_div_pd(_mm_mul_pd(scales, priors), _mm_add_pd(one, visits));
        _mm_storeu_pd(scores + k, _mm_add_pd(q, u));
    }
#endif
    // Takes the odd last child, or all children where SSE2 is missing. With a value sum of 1 over
    // 2 visits, a prior of 0.3 and a scale of 2, the score is 0.5 + 0.6 / 3 = 0.7.
    for (; k < count; ++k) {
        const Node& child = children[k];
        scores[k] = child.visits ? static_cast<double>(child.value_sum) / child.visits +
                                       scale * child.prior / (1.0 + child.visits)
                                 : scale * child.prior;
    }
    std::uint32_t best = 0;
    double best_score = -std::numeric_limits<double>::infinity();
    for (k = 0; k < count; ++k) {
        // The strict comparison keeps the first of equal scores.
        if (scores[k] > best_score) {
            best_score = scores[k];
            best = k;
        }
    }
    return parent.first_child + best;
}

// Fills sigma[k] for each child with its value, rescaled over the range found among the siblings,
// ready to be added to a logit. Unvisited children get an estimate in place of a mean, so they can
// be compared with visited ones.
void Search::completed_q(const Tree& tree, const Node& parent, float* sigma) const {
    const Node* children = tree.nodes.data() + parent.first_child;
    const std::size_t count = parent.child_count;
    double sum_visits = 0, sum_prior = 0, weighted = 0;
    std::uint32_t max_visits = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const Node& child = children[k];
        if (!child.visits) continue;
        // The floor keeps a visited child whose prior underflowed to 0 in the weighted mean, and
        // sum_prior above 0.
        const double prior = std::max<double>(child.prior, std::numeric_limits<float>::min());
        sum_visits += child.visits;
        sum_prior += prior;
        weighted += prior * child.value_sum / child.visits;
        max_visits = std::max(max_visits, child.visits);
    }
    // The mixed value: the network's value of the parent and its visited children's values,
    // weighted by their priors.
    const double mixed =
        sum_prior > 0 ? (parent.raw_value + sum_visits * (weighted / sum_prior)) / (sum_visits + 1)
                      : parent.raw_value;
    // For example, a parent value of 0.2 and one child visited 3 times with mean 0.6 give a mixed
    // value of (0.2 + 3 * 0.6) / 4 = 0.5.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (std::size_t k = 0; k < count; ++k) {
        const Node& child = children[k];
        const double q = child.visits ? static_cast<double>(child.value_sum) / child.visits : mixed;
        sigma[k] = static_cast<float>(q);
        low = std::min(low, q);
        high = std::max(high, q);
    }
    // The floor keeps the division below defined when the children's values are all equal.
    const double span = std::max(high - low, 1e-8);
    // The weight of values against logits grows with the most visited child. With c_visit 50, 10
    // visits and c_scale 0.1 it is 6, so a value of 0.2 in a range from -0.2 to 0.6 becomes 6 *
    // 0.4 / 0.8 = 3.
    const double scale = (options_.c_visit + max_visits) * options_.c_scale;
    for (std::size_t k = 0; k < count; ++k) {
        sigma[k] = static_cast<float>(scale * (sigma[k] - low) / span);
    }
}

// Follows the sequential halving schedule: the children's visits added up tell which simulation
// this is, and the table tells how many visits the chosen action must have by now.
std::uint32_t Search::select_gumbel_root(const Tree& tree, const Node& parent) const {
    const Node* children = tree.nodes.data() + parent.first_child;
    const std::size_t count = parent.child_count;
    std::uint32_t visits = 0;
    for (std::size_t k = 0; k < count; ++k) visits += children[k].visits;
    // Row 16 is used for 20 legal moves under a bound of 16, and row 5 for 5 moves, so the index
    // stays inside the table.
    const std::uint32_t considered =
        std::min<std::uint32_t>(options_.max_considered, static_cast<std::uint32_t>(count));
    // The clamp keeps a visit count that has reached `simulations` on the last entry instead of
    // running into the next row.
    const std::uint32_t at = std::min(visits, options_.simulations - 1);
    const std::uint32_t target =
        considered_[static_cast<std::size_t>(considered) * options_.simulations + at];
    float sigma[MAX_LEGAL_MOVES];
    completed_q(tree, parent, sigma);
    std::uint32_t best = 0, best_visits = std::numeric_limits<std::uint32_t>::max();
    double best_score = -std::numeric_limits<double>::infinity();
    bool matched = false;
    for (std::uint32_t k = 0; k < count; ++k) {
        const double score = static_cast<double>(tree.gumbel[k]) + children[k].logit + sigma[k];
        // While the target is 0, unvisited children match and the best scores among them are taken
        // one after another. Once it is 1, just the children picked so far can match, which is how
        // the field narrows without a list of survivors.
        const bool match = children[k].visits == target;
        // The actions with the target's visits; should virtual losses leave none, the least
        // visited ones.
        if (match && (!matched || score > best_score)) {
            matched = true;
            best_score = score;
            best = k;
        } else if (!matched && (children[k].visits < best_visits ||
                                (children[k].visits == best_visits && score > best_score))) {
            best_visits = children[k].visits;
            best_score = score;
            best = k;
        }
    }
    return parent.first_child + best;
}

// Below the root no noise is used: the child chosen is the one whose share of visits lags furthest
// behind the policy given by logits plus sigma.
std::uint32_t Search::select_gumbel_inner(const Tree& tree, const Node& parent) const {
    const Node* children = tree.nodes.data() + parent.first_child;
    const std::size_t count = parent.child_count;
    float sigma[MAX_LEGAL_MOVES];
    completed_q(tree, parent, sigma);
    double top = -std::numeric_limits<double>::infinity();
    double visits = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // The largest exponent is subtracted before exp, so large logits cannot overflow and the
        // total cannot vanish.
        top = std::max(top, static_cast<double>(children[k].logit) + sigma[k]);
        visits += children[k].visits;
    }
    double total = 0;
    for (std::size_t k = 0; k < count; ++k) {
        total += std::exp(children[k].logit + sigma[k] - top);
    }
    std::uint32_t best = 0;
    double best_score = -std::numeric_limits<double>::infinity();
    for (std::uint32_t k = 0; k < count; ++k) {
        const double p = std::exp(children[k].logit + sigma[k] - top) / total;
        // A child with p = 0.5 and 2 of 4 visits scores 0.5 - 2 / 5 = 0.1.
        const double score = p - children[k].visits / (1.0 + visits);
        if (score > best_score) {
            best_score = score;
            best = k;
        }
    }
    return parent.first_child + best;
}

// Gumbel needs to know the root, as the random draws and visit targets exist there alone; PUCT
// uses one rule at each depth.
std::uint32_t Search::select_child(const Tree& tree, std::uint32_t node, bool at_root) const {
    const Node& parent = tree.nodes[node];
    if (options_.root == RootKind::gumbel) {
        return at_root ? select_gumbel_root(tree, parent) : select_gumbel_inner(tree, parent);
    }
    return select_puct(tree, parent);
}

void Search::prefetch_children(const Tree& tree, std::uint32_t node) {
    const Node& n = tree.nodes[node];
    // A descent stops at a node in another state, so its children would not be read next.
    if (n.state == EXPANDED) prefetch_block(tree.nodes.data() + n.first_child, n.child_count);
}

// Adds one visit to the nodes of `path`, from the leaf up to the root. With depth 3 and a leaf
// value of 0.4, the leaf gets -0.4, its parent 0.4 and the root -0.4. Each sum is thus from the
// view of the side that moved into the node, which lets a parent look for the highest child.
void Search::backup(Tree& tree, const std::uint32_t* path, std::uint32_t depth, float value) {
    // The leaf's value from the side that moved into it, then alternately each ancestor's.
    float v = -value;
    for (std::uint32_t k = depth; k-- > 0;) {
        Node& node = tree.nodes[path[k]];
        ++node.visits;
        node.value_sum += v;
        v = -v;
    }
}

// Begins a descent at the root, with depth counting nodes, so the root alone is 1. The tree's game
// itself is played forward, so a tree can have one descent under way at a time.
void Search::start_descent(Descent& d, std::size_t index, env::History& scratch) {
    Tree& tree = trees_[index];
    // The descent records its positions in a copy, so the tree's own history stays at the root.
    // Plain planes need no history, and the copy is saved.
    if (options_.observation != env::ObservationKind::planes) scratch = tree.history;
    d.game = static_cast<std::uint32_t>(index);
    d.node = 0;
    d.depth = 1;
    // An offset, not a pointer, since tree.paths may move as it grows.
    d.offset = static_cast<std::uint32_t>(tree.paths.size());
    d.scratch = &scratch;
    tree.paths.push_back(0);
    // The root itself, not yet its children: reading it now would wait for it.
    __builtin_prefetch(tree.nodes.data());
}

// Goes one level down and returns true, or returns false at a node that has no usable children
// yet, which finish_descent then handles. The moves pushed here are popped there.
bool Search::step_descent(Descent& d) {
    Tree& tree = trees_[d.game];
    if (tree.nodes[d.node].state != EXPANDED) return false;
    d.node = select_child(tree, d.node, d.depth == 1);
    // The next selection reads the chosen node's children: asked for now, they arrive while
    // the move is played and the other descents of the thread take their steps.
    prefetch_children(tree, d.node);
    tree.game.push(tree.nodes[d.node].move);
    if (options_.observation != env::ObservationKind::planes) d.scratch->record(tree.game);
    tree.paths.push_back(d.node);
    ++d.depth;
    return true;
}

// Ends a descent in one of three ways. A pending leaf sets `blocked`, a finished game is backed up
// at once, and a new leaf is expanded and written out as a row, the one case that returns true. In
// each case the game is back at the root afterwards.
bool Search::finish_descent(const Descent& d, bool& blocked) {
    const std::size_t index = d.game;
    Tree& tree = trees_[index];
    Game& game = tree.game;
    std::vector<std::uint32_t>& paths = tree.paths;
    const std::uint32_t node = d.node, depth = d.depth, offset = d.offset;
    auto unwind = [&] {
        // The root took no move, so a path of `depth` nodes has depth - 1 moves to take back.
        for (std::uint32_t k = 1; k < depth; ++k) game.pop();
        paths.resize(offset);
    };
    Node& leaf = tree.nodes[node];
    // The leaf already waits for an answer. Nothing in the tree has changed, so another descent
    // would choose the same path again; `blocked` makes the caller stop this game's round.
    if (leaf.state == PENDING) {
        unwind();
        blocked = true;
        return false;
    }
    float value;
    // The rules are tested on the first visit alone; later visits read the value stored in the
    // node.
    if (leaf.state == TERMINAL || terminal_value(game, value)) {
        if (leaf.state == TERMINAL) {
            value = leaf.raw_value;
        } else {
            leaf.state = TERMINAL;
            leaf.raw_value = value;
        }
        backup(tree, paths.data() + offset, depth, value);
        // An ended game needs no answer from the network, so the simulation counts as done right
        // away.
        ++tree.done;
        unwind();
        return false;
    }
    expand_children(tree, node);
    // The node is indexed again because expand_children may have moved the pool, which leaves
    // `leaf` unusable. PENDING keeps descents out of the children until they have priors.
    tree.nodes[node].state = PENDING;
    // Game 3 with 4 leaves per game and 2 gathered so far writes slot 14. The caller raises
    // `gathered` after this returns.
    const std::size_t slot = index * options_.leaves_per_game + tree.gathered;
    const bool stacked = options_.observation != env::ObservationKind::planes;
    // The row is written before the moves are taken back, while the game still shows the leaf.
    write_leaf_row(slot, tree, stacked ? *d.scratch : tree.history);
    // With one leaf per round no descent follows before the answer, so no virtual loss is needed.
    // apply_game takes the loss back under the same test, and the two must stay alike.
    if (options_.leaves_per_game > 1) {
        // A virtual loss on the path: a visit lost for the side that moved into each node,
        // which steers the next descents of the round elsewhere.
        for (std::uint32_t k = 0; k < depth; ++k) {
            Node& n = tree.nodes[paths[offset + k]];
            ++n.visits;
            n.value_sum -= 1.0f;
        }
    }
    // Unlike unwind(), this leaves the path in tree.paths, since apply_game needs it for the
    // backup.
    for (std::uint32_t k = 1; k < depth; ++k) game.pop();
    const Node& expanded = tree.nodes[node];
    const Node* children = tree.nodes.data() + expanded.first_child;
    std::uint16_t* actions = leaf_actions_.data() + slot * MAX_LEGAL_MOVES;
    // The actions are copied in the children's order, so that check_answers can gather the logits
    // without reading the tree.
    for (std::uint32_t c = 0; c < expanded.child_count; ++c) actions[c] = children[c].action;
    leaves_[slot] = {offset, depth, expanded.child_count};
    return true;
}

// Starts a game's round. Paths are cleared here and not earlier, because the offsets in leaves_
// point into them until the answers are applied. An ended game gets no descents until step()
// restarts it.
bool Search::open_game(std::size_t index) {
    Tree& tree = trees_[index];
    tree.gathered = 0;
    tree.paths.clear();
    if (tree.ended) return false;
    prepare_root(tree);
    return wants_descent(tree);
}

void Search::gather_slice(std::size_t begin, std::size_t end, std::size_t worker) {
    // Up to LANES games descend side by side, a level each in turn, so that the memory
    // fetches of one descent's next children overlap the others' work. A game's own
    // descents follow one another, as its virtual losses need.
    Descent lanes[LANES];
    env::History* scratch = scratch_histories_.data() + worker * LANES;
    std::size_t next = begin, active = 0;
    // Gives lane k the next game of the slice that wants a descent, or marks it empty when none is
    // left.
    auto fill = [&](std::size_t k) {
        while (next < end) {
            const std::size_t i = next++;
            if (open_game(i)) {
                start_descent(lanes[k], i, scratch[k]);
                ++active;
                return;
            }
        }
        lanes[k].game = NO_GAME;
    };
    for (std::size_t k = 0; k < LANES; ++k) fill(k);
    while (active) {
        for (std::size_t k = 0; k < LANES; ++k) {
            Descent& d = lanes[k];
            if (d.game == NO_GAME || step_descent(d)) continue;
            bool blocked = false;
            Tree& tree = trees_[d.game];
            if (finish_descent(d, blocked)) {
                ++tree.gathered;
                ++tree.in_flight;
            }
            // The same lane goes on with the same game, so a game is never in two lanes.
            if (!blocked && wants_descent(tree)) {
                start_descent(d, d.game, scratch[k]);
                continue;
            }
            // The count goes down first, as fill() raises it again if it finds another game.
            --active;
            fill(k);
        }
    }
}

// Runs a round of descents over the games and returns how many leaf rows wait for answers. Zero
// means that there is nothing to apply.
std::size_t Search::gather() {
    // Each game's descents touch its own tree, random source and leaf slots alone.
    for_slices([&](std::size_t begin, std::size_t end, std::size_t worker) {
        gather_slice(begin, end, worker);
    });
    // The rows packed in the order of the games: a row only ever moves to an earlier one,
    // and the rows still to be read lie after every row written so far.
    std::size_t rows = 0;
    const std::size_t per_game = options_.leaves_per_game;
    for (std::size_t i = 0; i < trees_.size(); ++i) {
        Tree& tree = trees_[i];
        tree.first_row = static_cast<std::uint32_t>(rows);
        for (std::size_t k = 0; k < tree.gathered; ++k) {
            const std::size_t slot = i * per_game + k;
            // With 4 slots per game and 2 rows from game 0, game 1's slots 4 to 7 move to rows 2
            // to 5. first_row keeps the link from a game's leaves to its packed rows.
            if (slot != rows + k) move_leaf_row(slot, rows + k);
        }
        rows += tree.gathered;
    }
    pending_rows_ = rows;
    has_pending_ = rows > 0;
    return rows;
}

// Checks a game's answers and stages its logits. It writes to staged_ alone, so a bad answer
// leaves the trees untouched and the round still pending.
InputError Search::check_answers(std::size_t index, const float* logits, const float* values) {
    const Tree& tree = trees_[index];
    for (std::uint32_t k = 0; k < tree.gathered; ++k) {
        const std::size_t r = tree.first_row + k;
        const float v = values[r];
        // Finiteness comes first, because a NaN would pass both range comparisons below.
        if (!std::isfinite(v)) return {InputError::Kind::value_not_finite, r, 0, v};
        if (v < -1.0f || v > 1.0f) return {InputError::Kind::value_out_of_range, r, 0, v};
        const std::size_t slot = index * options_.leaves_per_game + k;
        const std::uint16_t* actions = leaf_actions_.data() + slot * MAX_LEGAL_MOVES;
        float* staged = staged_.data() + slot * MAX_LEGAL_MOVES;
        const float* row = logits + r * ACTION_COUNT;
        // The legal moves' logits read once, here, and kept in the children's order for
        // apply_game.
        for (std::uint32_t c = 0; c < leaves_[slot].children; ++c) {
            const float logit = row[actions[c]];
            if (!std::isfinite(logit)) {
                return {InputError::Kind::logit_not_finite, r, actions[c], logit};
            }
            staged[c] = logit;
        }
    }
    return {};
}

// Puts the staged logits and the values into a game's tree, leaf by leaf in the order gathered.
void Search::apply_game(std::size_t index, const float* values) {
    Tree& tree = trees_[index];
    for (std::uint32_t k = 0; k < tree.gathered; ++k) {
        const std::size_t r = tree.first_row + k;
        const std::size_t slot = index * options_.leaves_per_game + k;
        const Leaf& leaf = leaves_[slot];
        const std::uint32_t* path = tree.paths.data() + leaf.path_offset;
        if (options_.leaves_per_game > 1) {
            // The virtual loss is taken back before backup() adds the real visit, so the path
            // counts this simulation once.
            for (std::uint32_t d = 0; d < leaf.depth; ++d) {
                Node& n = tree.nodes[path[d]];
                --n.visits;
                n.value_sum += 1.0f;
            }
        }
        Node& node = tree.nodes[path[leaf.depth - 1]];
        Node* children = tree.nodes.data() + node.first_child;
        const float* staged = staged_.data() + slot * MAX_LEGAL_MOVES;
        // A softmax over the legal moves. Subtracting the largest logit makes the top exponent 0,
        // so exp cannot overflow and the total is at least 1: logits 3 and 1 become 0 and -2, with
        // priors of about 0.88 and 0.12.
        float top = -std::numeric_limits<float>::infinity();
        for (std::uint32_t c = 0; c < node.child_count; ++c) top = std::max(top, staged[c]);
        float total = 0;
        for (std::uint32_t c = 0; c < node.child_count; ++c) {
            children[c].logit = staged[c] - top;
            children[c].prior = std::exp(children[c].logit);
            total += children[c].prior;
        }
        for (std::uint32_t c = 0; c < node.child_count; ++c) children[c].prior /= total;
        node.raw_value = values[r];
        node.state = EXPANDED;
        backup(tree, path, leaf.depth, values[r]);
        --tree.in_flight;
        // A path of depth 1 is the root's own expansion. It is not counted as a simulation, but it
        // is the moment when the root's random draws can be made.
        if (leaf.depth > 1) {
            ++tree.done;
        } else {
            prepare_root(tree);
        }
    }
    tree.gathered = 0;
}

InputError Search::apply(const float* logits, const float* values) {
    if (!has_pending_) return {InputError::Kind::no_pending};
    // Everything checked before anything changes; the first fault by row, which is the first
    // by game.
    for_games([&](std::size_t i, std::size_t) { errors_[i] = check_answers(i, logits, values); });
    for (const InputError& error : errors_) {
        if (error) return error;
    }
    // Runs after the check has passed for the games, since apply_game reads the logits from
    // staged_ and not from the caller's array.
    for_games([&](std::size_t i, std::size_t) { apply_game(i, values); });
    pending_rows_ = 0;
    has_pending_ = false;
    return {};
}

// Writes the search's policy for a game, as a row of zeros when the game has ended or its root has
// no answer yet.
void Search::write_policy_row(std::size_t index) {
    float* row = buffers_->policy.data() + index * ACTION_COUNT;
    std::fill(row, row + ACTION_COUNT, 0.0f);
    const Tree& tree = trees_[index];
    const Node& root = tree.nodes[0];
    if (tree.ended || root.state != EXPANDED || root.child_count == 0) return;
    const Node* children = tree.nodes.data() + root.first_child;
    if (options_.root == RootKind::gumbel) {
        float sigma[MAX_LEGAL_MOVES];
        // Gumbel's policy covers unvisited moves too, through their estimated values; it is the
        // softmax of logits plus sigma, without the random draws.
        completed_q(tree, root, sigma);
        double top = -std::numeric_limits<double>::infinity(), total = 0;
        for (std::uint32_t k = 0; k < root.child_count; ++k) {
            top = std::max(top, static_cast<double>(children[k].logit) + sigma[k]);
        }
        for (std::uint32_t k = 0; k < root.child_count; ++k) {
            total += std::exp(children[k].logit + sigma[k] - top);
        }
        for (std::uint32_t k = 0; k < root.child_count; ++k) {
            row[children[k].action] =
                static_cast<float>(std::exp(children[k].logit + sigma[k] - top) / total);
        }
        return;
    }
    double total = 0;
    for (std::uint32_t k = 0; k < root.child_count; ++k) total += children[k].visits;
    // An expanded root may have no simulations yet; the row then stays zero. Otherwise 30 and 10
    // visits give 0.75 and 0.25.
    if (total <= 0) return;
    for (std::uint32_t k = 0; k < root.child_count; ++k) {
        row[children[k].action] = static_cast<float>(children[k].visits / total);
    }
}

void Search::write_policy() {
    for_games([&](std::size_t i, std::size_t) { write_policy_row(i); });
}

// The index of the best child among those with the most visits, judged by draw, logit and sigma
// together. Fewer visits rule a child out, however high its score.
std::uint32_t Search::gumbel_winner(const Tree& tree) const {
    const Node& root = tree.nodes[0];
    const Node* children = tree.nodes.data() + root.first_child;
    float sigma[MAX_LEGAL_MOVES];
    completed_q(tree, root, sigma);
    std::uint32_t most = 0;
    for (std::uint32_t k = 0; k < root.child_count; ++k) most = std::max(most, children[k].visits);
    std::uint32_t best = 0;
    double best_score = -std::numeric_limits<double>::infinity();
    for (std::uint32_t k = 0; k < root.child_count; ++k) {
        if (children[k].visits != most) continue;
        const double g = k < tree.gumbel.size() ? tree.gumbel[k] : 0.0;
        const double score = g + children[k].logit + sigma[k];
        if (score > best_score) {
            best_score = score;
            best = k;
        }
    }
    return best;
}

// Picks a move for a game: the best one at a temperature of 0 or less, otherwise a random one
// weighted by visits or, for Gumbel, by the policy.
void Search::choose_game(std::size_t index, double temperature) {
    std::int64_t* out = buffers_->chosen.data();
    // Gumbel draws from its improved policy, written first.
    if (options_.root == RootKind::gumbel && temperature > 0) write_policy_row(index);
    Tree& tree = trees_[index];
    const Node& root = tree.nodes[0];
    // Games without a choice report action 0. For an ended game step() accepts it, since an action
    // in range is ignored there and the game restarts.
    out[index] = 0;
    if (tree.ended || root.state != EXPANDED || root.child_count == 0) return;
    const Node* children = tree.nodes.data() + root.first_child;
    std::uint32_t pick = 0;
    if (temperature <= 0) {
        if (options_.root == RootKind::gumbel) {
            pick = gumbel_winner(tree);
        } else {
            for (std::uint32_t k = 1; k < root.child_count; ++k) {
                if (children[k].visits > children[pick].visits) pick = k;
            }
        }
    } else {
        // Weights w ** (1 / T) relative to the largest, in logarithms.
        double weights[MAX_LEGAL_MOVES];
        const float* policy = buffers_->policy.data() + index * ACTION_COUNT;
        double top = -std::numeric_limits<double>::infinity();
        for (std::uint32_t k = 0; k < root.child_count; ++k) {
            // At temperature 0.5, visits of 30 and 10 get weights 1 and 1 / 9, so the first is
            // drawn nine times in ten. Taking the powers relative to the largest keeps a low
            // temperature from overflowing.
            const double w =
                options_.root == RootKind::gumbel ? policy[children[k].action] : children[k].visits;
            weights[k] =
                w > 0 ? std::log(w) / temperature : -std::numeric_limits<double>::infinity();
            top = std::max(top, weights[k]);
        }
        double total = 0;
        for (std::uint32_t k = 0; k < root.child_count; ++k) {
            // Without a positive weight `top` is minus infinity, and the draw is uniform over the
            // children.
            weights[k] = std::isfinite(top) ? std::exp(weights[k] - top) : 1.0;
            total += weights[k];
        }
        double u = uniform(tree.random) * total;
        // Rounding can leave `u` above the last weight; the last child then stands, and the loop
        // at the end steps back from it to one with a weight above 0.
        pick = root.child_count - 1;
        for (std::uint32_t k = 0; k < root.child_count; ++k) {
            if (weights[k] > 0 && u < weights[k]) {
                pick = k;
                break;
            }
            u -= weights[k];
        }
        while (pick > 0 && weights[pick] <= 0) --pick;
    }
    out[index] = children[pick].action;
}

void Search::choose(double temperature) {
    for_games([&](std::size_t i, std::size_t) { choose_game(i, temperature); });
}

// Makes the subtree under `child` the whole tree, copying it into the spare pool and swapping the
// pools. Nodes outside it are left behind, and references into the old tree must not be used
// afterwards.
void Search::keep_subtree(Tree& tree, std::uint32_t child) {
    std::vector<Node>& kept = tree.spare;
    kept.clear();
    // The two pools keep the same room, so that which of them holds the tree never matters.
    if (kept.capacity() < tree.nodes.capacity()) kept.reserve(tree.nodes.capacity());
    kept.push_back(tree.nodes[child]);
    // Breadth first: a node's children stay side by side, copied as a block.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // A copied node still holds an index into the old pool until its turn comes here.
        const std::uint32_t first = kept[i].first_child;
        const std::uint32_t count = kept[i].child_count;
        // Index 0 is the root, which is nobody's child, so 0 marks a node without children.
        if (!first) continue;
        // Set before the insert, when the size is the place where the block will start: the first
        // node's three children go to 1, 2 and 3.
        kept[i].first_child = static_cast<std::uint32_t>(kept.size());
        kept.insert(kept.end(), tree.nodes.begin() + first, tree.nodes.begin() + first + count);
    }
    std::swap(tree.nodes, tree.spare);
    // Kept visits do not count towards the next move's simulations, and the new root will get
    // random draws of its own.
    tree.done = 0;
    tree.in_flight = 0;
    tree.prepared = false;
}

// Turns an action into a plan for step_game without changing the game: the index of the legal
// move, or -1 for a game that has ended and will restart. The range check covers ended games too.
InputError Search::plan_step(std::size_t index, std::int64_t action) {
    if (action < 0 || action >= static_cast<std::int64_t>(ACTION_COUNT)) {
        return {InputError::Kind::action_out_of_range, index, action};
    }
    Tree& tree = trees_[index];
    if (tree.ended) {
        plan_[index] = -1;
        return {};
    }
    std::uint16_t legal[MAX_LEGAL_MOVES];
    Game& game = tree.game;
    const std::size_t count = game.legal_move_count();
    actions_of(game.legal_moves(), count, game.side_to_move(), legal);
    // -2 stands for no match, distinct from the -1 of a restart, and is turned into an error
    // below.
    plan_[index] = -2;
    for (std::size_t k = 0; k < count; ++k) {
        if (legal[k] == action) plan_[index] = static_cast<std::int16_t>(k);
    }
    if (plan_[index] == -2) return {InputError::Kind::action_illegal, index, action};
    return {};
}

// Carries out the plan made by plan_step, which must have succeeded for the current position, as
// the stored number is an index into its legal moves.
void Search::step_game(std::size_t index, std::int64_t action) {
    Tree& tree = trees_[index];
    if (plan_[index] == -1) {
        restart(index, nullptr);
        return;
    }
    Buffers& b = *buffers_;
    Game& game = tree.game;
    // The move is copied now, because the push changes the position whose list it comes from.
    const ChessMove move = game.legal_moves()[plan_[index]];
    const Node& root = tree.nodes[0];
    bool kept = false;
    // Reuse is for PUCT alone. A Gumbel root reads its place in the halving schedule from its
    // children's visits, so kept visits would start it partway through.
    if (options_.reuse_tree && options_.root == RootKind::puct && root.state == EXPANDED) {
        const auto wanted = static_cast<std::uint16_t>(action);
        for (std::uint32_t k = 0; k < root.child_count; ++k) {
            const Node& child = tree.nodes[root.first_child + k];
            // A child that was not expanded has no children worth keeping, so the tree starts
            // afresh.
            if (child.action == wanted && child.state == EXPANDED) {
                keep_subtree(tree, root.first_child + k);
                kept = true;
                break;
            }
        }
    }
    if (!kept) clear_tree(tree);
    game.push(move);
    // Recorded after the push, since the history takes the position from the game.
    tree.history.record(game);
    float value;
    b.reward[index] = 0.0f;
    b.terminated[index] = 0;
    b.truncated[index] = 0;
    if (terminal_value(game, value)) {
        // Only the side that has just moved can have won.
        if (value < 0) b.reward[index] = 1.0f;
        b.terminated[index] = 1;
        tree.ended = true;
    } else if (options_.max_plies && game.ply_count() >= options_.max_plies) {
        b.truncated[index] = 1;
        tree.ended = true;
    }
    // An ended game keeps a bare root, so its policy row and root value read as zeros.
    if (tree.ended) clear_tree(tree);
    write_game_row(index);
}

// Plays an action in each game, or in none: a single fault returns before step_game has run
// anywhere.
InputError Search::step(const std::int64_t* actions) {
    // Every action checked first; the first fault by game.
    for_games([&](std::size_t i, std::size_t) { errors_[i] = plan_step(i, actions[i]); });
    for (const InputError& error : errors_) {
        if (error) return error;
    }
    for_games([&](std::size_t i, std::size_t) { step_game(i, actions[i]); });
    return {};
}

// Writes ACTION_COUNT visit counts into `out`, with zeros for illegal moves and for a root not yet
// expanded.
void Search::root_visits(std::size_t game, std::uint32_t* out) const {
    std::fill(out, out + ACTION_COUNT, 0u);
    const Tree& tree = trees_[game];
    const Node& root = tree.nodes[0];
    if (root.state != EXPANDED) return;
    for (std::uint32_t k = 0; k < root.child_count; ++k) {
        const Node& child = tree.nodes[root.first_child + k];
        out[child.action] = child.visits;
    }
}

void Search::write_root_values() {
    for (std::size_t i = 0; i < trees_.size(); ++i) {
        const Node& root = trees_[i].nodes[0];
        // The root's sum is from the view of the side that moved into it, so the sign is turned
        // for the side to move: a sum of -3 over 5 visits gives 0.6.
        buffers_->root_value[i] = root.visits ? -root.value_sum / root.visits : 0.0f;
    }
}

}  // namespace zelto::search
