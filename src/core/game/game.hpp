// A whole game: a position with the counters and the history of positions that the board's
// record leaves out, and the rules that end a game (checkmate, stalemate, the draws).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/position.hpp"
#include "movegen/move_generator.hpp"

namespace zelto {

// What decides whether two positions are the same for the repetition rules: the pieces, the
// side to move, the castling rights, and the en-passant file only while a capture there is
// legal.
struct PositionKey {
    PieceBoards pieces{};
    Flags flags = 0;

    friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

enum class Termination : std::uint8_t {
    none,
    checkmate,
    stalemate,
    insufficient_material,
    seventyfive_moves,
    fivefold_repetition,
    fifty_moves,
    threefold_repetition,
};

// The names Python sees: "checkmate", "stalemate", ..., and "" for none.
const char* termination_name(Termination termination);

struct Outcome {
    Termination termination = Termination::none;
    // The side that won (checkmate only); `decisive` false for a draw.
    Colour winner = WHITE;
    bool decisive = false;

    explicit operator bool() const { return termination != Termination::none; }
};

// The game rules on a shared generator. Positions come from FEN text that names a position a
// game can reach (one king a side, no pawn on the first or last rank, the side not to move
// not in check, no two pieces on a square); the moves pushed are legal ones.
class Game {
public:
    static constexpr std::uint32_t NO_MOVES = 0xFFFFFFFF;

    // The start position.
    explicit Game(const MoveGenerator& generator);

    // Reads FEN text: what Board(fen) reads, then the halfmove clock and the fullmove number
    // when present. Castling rights whose king or rook is not on its square are dropped.
    // Throws ChessError::Kind::invalid_fen or invalid_argument, naming the reason.
    static Game from_fen(const MoveGenerator& generator, std::string_view fen);

    const Board& board() const { return board_; }
    const MoveGenerator& generator() const { return *generator_; }
    Colour side_to_move() const { return board_.side_to_move(); }
    std::uint32_t halfmove_clock() const { return top().halfmove_clock; }
    std::uint32_t fullmove_number() const { return top().fullmove_number; }
    // Moves pushed since the game was made.
    std::size_t ply_count() const { return forgotten_ + plies_.size() - 1; }
    // The move that led to ply `index` (1 to ply_count()).
    ChessMove move_at(std::size_t index) const { return plies_[index].move; }
    // The move that led to this position (whatever the game keeps of its history).
    ChessMove last_move() const { return plies_.back().move; }

    // The legal moves of the position, in the generator's order; valid until the next push
    // or pop.
    const ChessMove* legal_moves() {
        const std::uint32_t offset = ensure_moves().moves_offset;  // may grow moves_ first
        return moves_.data() + offset;
    }
    std::size_t legal_move_count() { return ensure_moves().moves_count; }

    // The legal move whose coordinate text is `text` exactly (a promotion names its piece in
    // lower or upper case, other moves have none); false when there is none.
    bool find_legal(std::string_view text, ChessMove& move);
    // The legal move with the from and to squares and promotion code of `wanted`.
    bool find_legal(ChessMove wanted, ChessMove& move);

    // Applies a legal move (one that legal_moves() lists).
    void push(ChessMove move);
    // Back to the start position with no history; the room the history has grown is kept, so
    // that a game played again after it pushes without allocating.
    void reset();
    // Back to `start`'s first position (a game with no move pushed), in the same way.
    void reset(const Game& start);
    // Room for `plies` positions in all, for the board's undo records of as many moves (and
    // the few the rules make and take back to look ahead) and for one list of legal moves.
    void reserve(std::size_t plies);
    // Asks the processor ahead for what the next push and listing will touch: the board, the
    // last ply and the move list.
    void prefetch() const {
#if defined(__GNUC__)
        __builtin_prefetch(&board_.bitboards);
        __builtin_prefetch(&plies_.back(), 1);
        __builtin_prefetch(reinterpret_cast<const char*>(&plies_.back()) + 64, 1);
        __builtin_prefetch(reinterpret_cast<const char*>(&plies_.back()) + 128, 1);
        __builtin_prefetch(moves_.data(), 1);
        __builtin_prefetch(board_.move_history.end(), 1);
        __builtin_prefetch(board_.bitboard_history.end(), 1);
#endif
    }
    // With false, push() forgets the legal moves of the ply it leaves (pop() lists them again
    // when asked): a game played forwards then keeps one list, not one per ply.
    void keep_move_lists(bool keep) { keep_lists_ = keep; }
    // With false, a push that cannot be undone for the repetition rules (a pawn move, a
    // capture, castling rights lost, or a move from a position that may take en passant)
    // forgets the plies before it, which those rules never look at again: a game played
    // forwards then keeps the stretch since its last such move, in memory that is used again
    // and again. pop() then takes back only the moves of that stretch, and move_at(),
    // key_at(), flags_at(), repetitions_at() and root_fen() answer for it alone, counting its
    // first ply as 0; the rules, the FEN and ply_count() are those of the whole game.
    void keep_history(bool keep) { keep_history_ = keep; }
    // Takes back the last move; throws invalid_argument when there is none.
    ChessMove pop();

    bool is_check() const;
    bool is_insufficient_material() const;
    // Positions before this one, since the last irreversible move, that are the same as it.
    unsigned repetitions() const { return top().repetitions; }
    bool is_repetition(unsigned count) const { return 1u + top().repetitions >= count; }
    bool can_claim_fifty_moves();
    bool can_claim_threefold_repetition();
    bool can_claim_draw() { return can_claim_fifty_moves() || can_claim_threefold_repetition(); }
    Outcome outcome(bool claim_draw);

    // Six-field FEN: the board's four fields, the halfmove clock, the fullmove number.
    std::string fen() const;
    // The FEN of the position the game was made from, before any move.
    std::string root_fen() const;

    const PositionKey& key() const { return top().key; }
    // The key of ply `index` (0 to ply_count()) and its raw flags word: the en-passant file
    // is kept there after every double advance, whether or not a capture is legal.
    const PositionKey& key_at(std::size_t index) const { return plies_[index].key; }
    Flags flags_at(std::size_t index) const { return plies_[index].flags; }
    unsigned repetitions_at(std::size_t index) const { return plies_[index].repetitions; }

private:
    struct Ply {
        // The position of `board` reached by `move` (none for the first position); its key
        // takes the en-passant file only once a capture there proves legal.
        Ply(const Board& board, ChessMove move, std::uint32_t halfmove_clock,
            std::uint32_t fullmove_number)
            : key{board.bitboards, board.flags & (WHITE_TO_MOVE | CASTLE_MASK)},
              flags(board.flags),
              move(move),
              halfmove_clock(halfmove_clock),
              fullmove_number(fullmove_number) {}

        PositionKey key;
        std::uint64_t hash = 0;
        Flags flags;
        ChessMove move;
        std::uint32_t halfmove_clock;
        std::uint32_t fullmove_number;
        // The first ply of the stretch since the last irreversible move, which repetitions
        // are counted over.
        std::uint32_t window_start = 0;
        std::uint16_t repetitions = 0;
        // Some ply of the window up to this one repeats an earlier one.
        bool window_repeats = false;
        // This ply's legal moves in moves_, once listed.
        std::uint32_t moves_offset = 0;
        std::uint32_t moves_count = NO_MOVES;
    };

    Game(const MoveGenerator& generator, const Board& board, std::uint32_t halfmove_clock,
         std::uint32_t fullmove_number);

    const Ply& top() const { return plies_.back(); }
    Ply& top() { return plies_.back(); }
    // The top ply, its legal moves listed; inline, as most calls find them listed already.
    Ply& ensure_moves() {
        Ply& ply = top();
        return ply.moves_count != NO_MOVES ? ply : list_moves();
    }
    Ply& list_moves();
    // Completes the key of the top ply, just pushed for the board's position (listing its
    // moves when it may take en passant, to learn whether the capture is legal), and fills its
    // hash and repetition fields.
    void index_top(bool irreversible);
    // Forgets every ply before the top one, and the board's records of the moves to it.
    void forget_before_top();
    // Any legal move in the position after `move`, which is made and taken back.
    bool has_moves_after(ChessMove move);
    // Whether the position after `move`, which is made and taken back, has key `key`.
    bool reaches(ChessMove move, const PositionKey& key);

    const MoveGenerator* generator_;
    Board board_;
    std::vector<Ply> plies_;
    std::vector<ChessMove> moves_;  // the listed plies' moves, in ply order
    bool keep_lists_ = true;
    bool keep_history_ = true;
    // Plies forgotten since the game was made or reset (see keep_history()).
    std::size_t forgotten_ = 0;
};

// A hash of a key, for the repetition scan (equal hashes are then compared in full).
std::uint64_t key_hash(const PositionKey& key);

}  // namespace zelto
