// Batched tree search over many self-play games: every game holds its own tree, the leaves of
// all trees are handed out together for a network the caller runs, and its answers expand the
// leaves and are backed up. Two ways to search from the root:
//
//   puct    AlphaZero's: children picked by Q + c(N) * P * sqrt(N) / (1 + n), with the
//           exploration rate growing as c(N) = c_init + log((1 + N + c_base) / c_base), and
//           Dirichlet noise mixed into the root's priors. Q of an unvisited child is 0.
//   gumbel  Gumbel AlphaZero's: at the root, Gumbel-top-k over the priors and sequential
//           halving over `max_considered` actions; inside the tree, the deterministic choice
//           that brings the visits towards the improved policy softmax(logits + sigma(q)),
//           sigma(q) = (c_visit + max n) * c_scale * q, q the completed and rescaled values
//           (the mixed value approximation for the unvisited children).
//
// Values lie in [-1, 1] from the side to move in the position they are of; a node keeps its
// value sum from the side that moved into it, so backing up negates at every ply. Children
// are kept in increasing order of their action, and every argmax takes the first best: a tie
// goes to the lowest action.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/thread_pool.hpp"
#include "env/huge_pages.hpp"
#include "env/observation.hpp"
#include "env/random.hpp"
#include "game/actions.hpp"
#include "game/game.hpp"

namespace zelto::search {

enum class RootKind : std::uint8_t { puct, gumbel };

struct Options {
    std::size_t games = 1;
    std::uint32_t simulations = 800;
    RootKind root = RootKind::puct;
    // AlphaZero's exploration schedule (the paper's constants).
    float c_init = 1.25f;
    float c_base = 19652.0f;
    float dirichlet_alpha = 0.3f;
    float dirichlet_fraction = 0.25f;
    // Gumbel: actions considered at the root, and sigma's constants.
    std::uint32_t max_considered = 16;
    float c_visit = 50.0f;
    float c_scale = 0.1f;
    // Leaves gathered per tree and round, under a virtual loss.
    std::uint32_t leaves_per_game = 1;
    env::ObservationKind observation = env::ObservationKind::planes;
    bool reuse_tree = true;
    std::uint32_t max_plies = 0;  // 0 for no limit
    // Threads that run the per-game loops (1: the caller alone). Every game's work touches
    // its own tree, random source and rows only, so the results do not depend on it.
    std::size_t threads = 1;
    // With 0 or more, the pool's thread k is pinned to the vCPU at position offset + k of the
    // process's affinity mask (counted round it; the caller is thread 0, left as it is); -1
    // leaves the threads unpinned.
    int affinity_offset = -1;
};

// The rows the search writes: a leaf's observation and mask, and the games' own rows as
// VectorEnv writes them after reset() and step(). They live apart from the search, so that
// arrays over them may outlive it.
struct Buffers {
    template <typename T>
    using Rows = std::vector<T, env::HugePageAllocator<T>>;
    // Per leaf (games * leaves_per_game rows).
    Rows<std::uint8_t> leaf_observation;
    Rows<std::uint64_t> leaf_bitboards;
    Rows<std::uint32_t> leaf_flags;
    Rows<std::int8_t> leaf_mask;
    // Per game.
    Rows<std::uint8_t> observation;
    Rows<std::uint64_t> bitboards;
    Rows<std::uint32_t> flags;
    Rows<std::int8_t> mask;
    Rows<float> reward;
    Rows<std::uint8_t> terminated;
    Rows<std::uint8_t> truncated;
    Rows<float> policy;         // games * ACTION_COUNT
    Rows<std::int64_t> chosen;  // choose()
    Rows<float> root_value;
};

// Why apply() or step() refused its input; nothing changed.
struct InputError {
    enum class Kind : std::uint8_t {
        none,
        no_pending,        // apply() without leaves handed out
        logit_not_finite,  // a legal move's logit is NaN or infinite
        value_not_finite,
        value_out_of_range,
        action_out_of_range,
        action_illegal,
    };
    Kind kind = Kind::none;
    std::size_t row = 0;  // the leaf or the game
    std::int64_t action = 0;
    double value = 0;

    explicit operator bool() const { return kind != Kind::none; }
};

class Search {
public:
    Search(const MoveGenerator& generator, const Options& options, std::uint64_t seed);

    const Options& options() const { return options_; }
    std::size_t size() const { return trees_.size(); }
    const std::shared_ptr<Buffers>& buffers() const { return buffers_; }
    std::size_t max_leaves() const { return trees_.size() * options_.leaves_per_game; }
    // The threads that run the per-game loops, the caller included.
    std::size_t threads() const { return pool_ ? pool_->workers() + 1 : 1; }

    // Every game from the start position (or from (*fens)[i], when given: one per game;
    // throws ChessError for a bad one before changing anything), every random source seeded
    // from `*seed` and its game's index when a seed is given. Drops leaves handed out. Writes
    // the games' rows.
    void reset(const std::uint64_t* seed, const std::vector<std::string>* fens = nullptr);

    // The next leaves (their rows written), or 0 when every game has its simulations for this
    // move. Must be followed by apply() before the next gather.
    std::size_t gather();
    bool pending() const { return has_pending_; }
    std::size_t pending_leaves() const { return pending_rows_; }
    // The network's answers for the leaves of the last gather(): `logits` ACTION_COUNT a leaf
    // (only the legal moves' are read), `values` one a leaf, from its side to move.
    InputError apply(const float* logits, const float* values);

    // The search's targets into `policy` (visit shares for puct, the improved policy for
    // gumbel; zeros for a game with no move to search).
    void write_policy();
    // An action per game into `chosen`: temperature 0 takes the most visited (gumbel: the
    // sequential halving's winner), otherwise one drawn with weights visits ** (1 / T)
    // (gumbel: the improved policy ** (1 / T)). 0 for a game with no move to search.
    void choose(double temperature);
    // One action per game: plays it (a game that ended at the last step starts again from the
    // start position instead), keeps the chosen child's subtree when reuse_tree, writes the
    // games' rows. Checked first: a refused batch changes nothing.
    InputError step(const std::int64_t* actions);

    // The root's child visits by action (ACTION_COUNT of them), and the root's value from its
    // side to move (0 for a root never evaluated).
    void root_visits(std::size_t game, std::uint32_t* out) const;
    void write_root_values();
    const Game& game(std::size_t index) const { return trees_[index].game; }
    bool ended(std::size_t index) const { return trees_[index].ended; }
    // Simulations this move so far, and the leaves of the last gather's game and depth.
    std::uint32_t simulations_done(std::size_t game) const { return trees_[game].done; }

private:
    enum : std::uint8_t { FRESH, PENDING, EXPANDED, TERMINAL };

    struct Node {
        std::uint32_t first_child = 0;  // 0: none (the root, node 0, is nobody's child)
        std::uint32_t visits = 0;
        float value_sum = 0;  // from the side that moved into the node
        float prior = 0;
        float logit = 0;      // the prior's logit, less the largest of its siblings'
        float raw_value = 0;  // the network's value, from the side to move here
        ChessMove move{0};
        std::uint16_t action = 0;  // the move's, from the parent's side to move
        std::uint16_t child_count = 0;
        std::uint8_t state = FRESH;
    };

    struct Tree {
        Tree(const MoveGenerator& generator, env::ObservationKind kind)
            : game(generator), history(kind) {}
        Game game;  // at the root
        env::History history;
        std::vector<Node> nodes;
        std::vector<Node> spare;  // the other pool, which a kept subtree is copied into
        env::Random random;
        std::vector<float> gumbel;  // per root child (gumbel)
        // The paths of the leaves of the last gather, one after the other.
        std::vector<std::uint32_t> paths;
        std::uint32_t done = 0;  // simulations this move
        std::uint32_t in_flight = 0;
        std::uint32_t gathered = 0;   // leaves of the last gather
        std::uint32_t first_row = 0;  // the row of the first of them
        bool ended = false;
        bool prepared = false;  // noise or Gumbel draws made for this move's root
    };

    // A leaf handed out: its path in its tree's `paths`.
    struct Leaf {
        std::uint32_t path_offset = 0;
        std::uint32_t depth = 0;     // nodes on the path, the root included
        std::uint16_t children = 0;  // its legal moves
    };

    // fn(begin, end, worker) over slices of the games, on the pool's threads when there is
    // one.
    template <typename F>
    void for_slices(F&& fn) {
        if (!pool_) {
            fn(std::size_t{0}, trees_.size(), std::size_t{0});
            return;
        }
        pool_->run(trees_.size(), fn);
    }

    // fn(game, worker) for every game, on the pool's threads when there is one; worker is
    // the thread's index, for its scratch.
    template <typename F>
    void for_games(F&& fn) {
        if (!pool_) {
            for (std::size_t i = 0; i < trees_.size(); ++i) fn(i, std::size_t{0});
            return;
        }
        pool_->run(trees_.size(), [&](std::size_t begin, std::size_t end, std::size_t worker) {
            for (std::size_t i = begin; i < end; ++i) fn(i, worker);
        });
    }

    void restart(std::size_t index, const std::string* fen);
    void clear_tree(Tree& tree);
    void write_game_row(std::size_t index);
    // One simulation's descent, a level at a time.
    struct Descent {
        std::uint32_t game = 0;
        std::uint32_t node = 0;
        std::uint32_t depth = 0;   // nodes on the path, the root included
        std::uint32_t offset = 0;  // the path's start in the tree's `paths`
        env::History* scratch = nullptr;
    };
    static constexpr std::size_t LANES = 4;  // descents a thread keeps going at once
    static constexpr std::uint32_t NO_GAME = ~std::uint32_t{0};

    bool wants_descent(const Tree& tree) const {
        return tree.gathered < options_.leaves_per_game &&
               tree.done + tree.in_flight < options_.simulations;
    }
    // Game `index`'s round begun: false when it needs no descent.
    bool open_game(std::size_t index);
    void start_descent(Descent& d, std::size_t index, env::History& scratch);
    // One level down; false once the descent stands on a node that is not expanded.
    bool step_descent(Descent& d);
    // The descent's end: true with a leaf handed out in the game's next leaf slot, false when
    // it ended otherwise (a terminal leaf backed up, or a collision, `blocked`).
    bool finish_descent(const Descent& d, bool& blocked);
    void gather_slice(std::size_t begin, std::size_t end, std::size_t worker);
    std::uint32_t select_child(const Tree& tree, std::uint32_t node, bool at_root) const;
    // Asks the memory for the children of `node` (if it has any) ahead of their selection.
    static void prefetch_children(const Tree& tree, std::uint32_t node);
    std::uint32_t select_puct(const Tree& tree, const Node& parent) const;
    std::uint32_t select_gumbel_root(const Tree& tree, const Node& parent) const;
    std::uint32_t select_gumbel_inner(const Tree& tree, const Node& parent) const;
    // The completed, rescaled, scaled values sigma(q) of `parent`'s children into `sigma`
    // (MAX_LEGAL entries).
    void completed_q(const Tree& tree, const Node& parent, float* sigma) const;
    // The leaves of game `index` checked against the network's answers, their legal logits
    // kept in `staged_`; the first fault.
    InputError check_answers(std::size_t index, const float* logits, const float* values);
    void apply_game(std::size_t index, const float* values);
    // A leaf row's contents copied to an earlier row, as gather() packs the rows.
    void move_leaf_row(std::size_t from, std::size_t to);
    void write_policy_row(std::size_t index);
    void choose_game(std::size_t index, double temperature);
    InputError plan_step(std::size_t index, std::int64_t action);
    void step_game(std::size_t index, std::int64_t action);
    void backup(Tree& tree, const std::uint32_t* path, std::uint32_t depth, float value);
    void prepare_root(Tree& tree);
    void expand_children(Tree& tree, std::uint32_t node);
    void keep_subtree(Tree& tree, std::uint32_t child);
    void write_leaf_row(std::size_t row, Tree& tree, const env::History& history);
    std::uint32_t gumbel_winner(const Tree& tree) const;

    const MoveGenerator* generator_;
    Options options_;
    std::vector<Tree> trees_;
    std::shared_ptr<Buffers> buffers_;
    // Every game has leaves_per_game leaf slots of its own, rows game * leaves_per_game on,
    // which its descents fill whichever thread runs them; gather() then packs the rows in
    // the order of the games, so that they come out the same for any number of threads.
    std::vector<Leaf> leaves_;  // per slot
    // Per slot, MAX_LEGAL each: the leaf's children's actions in order, and their logits as
    // apply() read them.
    std::vector<std::uint16_t> leaf_actions_;
    std::vector<float> staged_;
    std::size_t pending_rows_ = 0;
    std::vector<std::uint16_t> mask_written_;  // per leaf row: MAX_LEGAL actions
    std::vector<std::uint16_t> mask_count_;
    std::vector<std::uint16_t> game_mask_written_;
    std::vector<std::uint16_t> game_mask_count_;
    bool has_pending_ = false;
    std::vector<std::int16_t> plan_;
    // The sequential halving's visit targets: considered_[m * simulations + s].
    std::vector<std::uint32_t> considered_;
    std::vector<env::History> scratch_histories_;  // LANES per thread
    std::vector<InputError> errors_;               // per game
    std::unique_ptr<ThreadPool> pool_;
};

}  // namespace zelto::search
