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

// The castling of a Chess960 game: the square of the rook each right castles with, by the
// right's bit (K Q k q: h-side and a-side for each colour), and each king's square. (Kept
// small: a game holds one, standard games too.)
struct Chess960Castling {
    std::uint8_t rooks[4] = {7, 0, 63, 56};
    std::uint8_t kings[2] = {4, 60};

    // The rooks `rook_squares`, the kings where `board` has them.
    void set(const unsigned (&rook_squares)[4], const Board& board);
    unsigned rook(Flags right) const;
    // The rights a move from `from` to `to` gives up: a rook's square's right, both of a
    // king's side's rights from its square (where it stands while it has any).
    Flags lost(unsigned from, unsigned to) const {
        Flags lost = 0;
        for (unsigned r = 0; r < 4; ++r) {
            if (rooks[r] == from || rooks[r] == to) lost |= Flags{1} << (r + 1);
        }
        if (kings[0] == from) lost |= CASTLE_WK | CASTLE_WQ;
        if (kings[1] == from) lost |= CASTLE_BK | CASTLE_BQ;
        return lost;
    }
};

// The legal moves of `board` in a Chess960 game: the generator's with the castling bits hidden
// from it, then the castling moves (the king onto its rook's square with SPECIAL_CASTLE),
// h-side first. The board is used as a scratch pad and is as it was when this returns.
std::size_t chess960_legal_moves(const MoveGenerator& generator, Board& board,
                                 const Chess960Castling& castling, ChessMove* out);
// The castling moves alone, as chess960_legal_moves() lists them.
std::size_t chess960_castles(const MoveGenerator& generator, const Board& board,
                             const Chess960Castling& castling, ChessMove* out);
// Makes a legal move of a Chess960 game: its castling, and the rights that stand after it.
void push_chess960_move(Board& board, const Chess960Castling& castling, ChessMove move);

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
    // from_fen() in Chess960 mode when `chess960`: the castling field is read as Shredder-FEN
    // or X-FEN (a file letter names the rook of that file; K and Q the outermost rook on
    // that side of the king), and a right whose rook is missing or not on its side of the
    // king is dropped. Without `chess960` the plain from_fen().
    static Game from_fen(const MoveGenerator& generator, std::string_view fen, bool chess960);
    // Chess960 start `index` (0 to 959, 518 the standard position) in Chess960 mode.
    static Game chess960_start(const MoveGenerator& generator, unsigned index);
    // The placement of Chess960 start `index`, white's back rank: "RNBQKBNR" for 518.
    static std::string chess960_back_rank(unsigned index);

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
    // reset() to Chess960 start `index` (0 to 959), the game in Chess960 mode from then on.
    void reset_chess960(unsigned index);

    // Chess960 mode: castling with a rook on any file, the king between its rooks. The board's
    // castling bits then mean "may castle with the h-side (K) or a-side (Q) rook", whose
    // squares castling_rook() gives; a castling move is the king's move onto its rook's square
    // with SPECIAL_CASTLE, listed after every other move, h-side first.
    bool chess960() const { return chess960_; }
    // The square of the rook a castling right (one of the CASTLE_* bits) castles with, in
    // Chess960 mode.
    unsigned castling_rook(Flags right) const { return castling_.rook(right); }
    const Chess960Castling& chess960_castling() const { return castling_; }
    // The actions of the encoding: ACTION_COUNT, or two more in Chess960 mode.
    unsigned action_count() const { return chess960_ ? 4674 : 4672; }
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

    // Six-field FEN: the board's four fields, the halfmove clock, the fullmove number. In
    // Chess960 mode the castling field is X-FEN: K, Q, k or q for the outermost rook on its
    // side, the rook's file letter when another rook stands further out.
    std::string fen() const;
    // fen() with the castling field in Shredder-FEN: the rooks' file letters, white's upper
    // case, each side's h-side rook first.
    std::string shredder_fen() const;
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
    // Starts the game again from the board's position, with these counters: every ply and
    // the board's records of the moves are dropped.
    void restart(std::uint32_t halfmove_clock, std::uint32_t fullmove_number);
    // Any legal move in the position after `move`, which is made and taken back.
    bool has_moves_after(ChessMove move);
    // Whether the position after `move`, which is made and taken back, has key `key`.
    bool reaches(ChessMove move, const PositionKey& key);

    // Makes a legal move on the board: push_move(), or in Chess960 mode its castling and its
    // rights.
    void make(ChessMove move) {
        if (chess960_) [[unlikely]] {
            make_chess960(move);
        } else {
            board_.push_move(move);
        }
    }
    void make_chess960(ChessMove move) { push_chess960_move(board_, castling_, move); }
    std::size_t chess960_moves(ChessMove* out) {
        return chess960_legal_moves(*generator_, board_, castling_, out);
    }
    // Chess960 mode with the castling field `castling` (Shredder-FEN or X-FEN) read against
    // the board: the rights and their rooks, and the first ply made again.
    void start_chess960(std::string_view castling);
    std::string castling_field(const PieceBoards& pieces, Flags flags, bool shredder) const;
    std::string write_fen(const Board& board, std::uint32_t halfmove_clock,
                          std::uint32_t fullmove_number, bool shredder) const;

    const MoveGenerator* generator_;
    Board board_;
    std::vector<Ply> plies_;
    std::vector<ChessMove> moves_;  // the listed plies' moves, in ply order
    bool keep_lists_ = true;
    bool keep_history_ = true;
    // Plies forgotten since the game was made or reset (see keep_history()).
    std::size_t forgotten_ = 0;
    bool chess960_ = false;
    Chess960Castling castling_;  // in Chess960 mode
};

// The square a Chess960 game reads a move's coordinates from `from` to `to` as going to: a
// king's two-square move from the e-file with no rook on its target goes to the rook's corner
// (as python-chess reads "e1g1"); any other move's `to` as it is.
inline unsigned chess960_castling_target(const Board& board, unsigned from, unsigned to) {
    const Bitboard kings = board.bitboards[WHITE_KING] | board.bitboards[BLACK_KING];
    const Bitboard rooks = board.bitboards[WHITE_ROOK] | board.bitboards[BLACK_ROOK];
    if ((from != 4 && from != 60) || !(kings & square_bit(from)) || (rooks & square_bit(to))) {
        return to;
    }
    if (to == from + 2) return from + 3;
    if (to == from - 2) return from - 4;
    return to;
}

// The Chess960 castling move of `board`'s side to move with the rook on `rook` (made without
// any check): king and rook to their castled squares, that side's rights given up.
void push_chess960_castle(Board& board, ChessMove move);

// A hash of a key, for the repetition scan (equal hashes are then compared in full).
std::uint64_t key_hash(const PositionKey& key);

}  // namespace zelto
