// The Board record: a chess position in twelve bitboards and a flags word, with the history to
// take moves back. Making and unmaking moves is defined in board/make_move.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/stack.hpp"
#include "common/fault.hpp"
#include "common/types.hpp"
#include "move/chess_move.hpp"

namespace zelto {

inline constexpr const char* START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";

// Longest text fen() can write: 64 letters, 7 slashes, " w KQkq e6".
inline constexpr std::size_t FEN_TEXT_MAX = 64 + 7 + 10;

using PieceBoards = std::array<Bitboard, PIECE_COUNT>;

// One applied move: the flags before it and which bitboards it saved (and how many, the bits
// of the mask, kept so that taking the move back need not count them).
struct UndoEntry {
    Flags prev_flags = 0;
    std::uint16_t changed_mask = 0;
    std::uint8_t saved_count = 0;
};

// The 12 x 64 cells of the plane export, one byte each, 0 or 1.
using PlaneCells = std::array<std::array<std::uint8_t, SQUARE_COUNT>, PIECE_COUNT>;

class Board {
public:
    // The history is two flat stacks: move_history holds one entry per applied move, and
    // bitboard_history the bitboards each of those moves saved, those its changed_mask names,
    // in increasing piece index, the most recent move's on top.
    Stack<Bitboard> bitboard_history;
    Stack<UndoEntry> move_history;
    PieceBoards bitboards{};
    Flags flags = 0;

    Board() = default;
    // A position with no history.
    Board(const PieceBoards& pieces, Flags position_flags)
        : bitboards(pieces), flags(position_flags) {}

    // Reads a whole FEN: placement, side to move, castling, en passant.
    static Board from_fen(std::string_view fen);

    // Reads the placement field of a FEN into twelve bitboards.
    static PieceBoards pieces_from_fen(std::string_view fen);

    // Writes four-field FEN into `out` (FEN_TEXT_MAX bytes) and returns its length.
    std::size_t write_fen(char* out) const;
    std::string fen() const;
    // Which of the two writers write_fen() runs: the one with byte shuffles where the
    // processor has SSSE3 (chosen at load), or the portable one, which every other processor
    // and every other build runs. For tests that compare them (not safe while other threads
    // write FEN); false, changing nothing, when the processor lacks SSSE3.
    static bool select_fen_writer(bool byte_shuffle);
    static bool fen_writer_shuffles();

    bool white_to_move() const { return flags & WHITE_TO_MOVE; }
    Colour side_to_move() const { return white_to_move() ? WHITE : BLACK; }
    const char* turn() const { return white_to_move() ? "white" : "black"; }

    // The lowest piece index standing on `square`, or PIECE_COUNT for an empty square.
    inline unsigned piece_on(unsigned square) const;

    // Applies a move without any legality check; the board is unchanged if it throws.
    inline void push_move(ChessMove move);
    // push_move once the mover, the piece standing on the from square, is known.
    inline void apply_move(ChessMove move, unsigned mover);
    // apply_move for en passant, a pawn reaching the last rank and castling, given the
    // captured piece found on `to` (NO_PIECE for none).
    inline void apply_special_move(ChessMove move, unsigned mover, unsigned captured);
    // The flags after a move of `mover` that takes `captured` (NO_PIECE for none) on `to`: the
    // en-passant bits cleared and one set by a double advance, the castling rights the move
    // gives up removed, the side to move flipped.
    static inline Flags flags_after(Flags old_flags, unsigned mover, unsigned from, unsigned to,
                                    unsigned captured);

    // Takes back the most recent move; the board is unchanged if it throws.
    inline void pop_move();

    // The reader's error for a text the usual reader refused: from_str() reads no more than
    // it does, and only finds which error the text has.
    [[noreturn]] static void reject_unusual_text(std::string_view text);

    // Room on both history stacks for one more move, so that recording it cannot fail.
    inline void reserve_history_entry();
    void grow_history();

    // Parses coordinate text and applies it. A pawn sent to the last rank must name the piece
    // it becomes.
    inline void push_text(std::string_view text);

    // Mirrors the position top to bottom with colours exchanged and drops the history.
    void reflect();
    // The pieces of the mirrored position, as reflect() leaves them.
    static PieceBoards reflected_pieces(const PieceBoards& pieces);
    // The pieces from the side to move: as they are with white to move, else reflected.
    PieceBoards pieces_from_side_to_move() const {
        return white_to_move() ? bitboards : reflected_pieces(bitboards);
    }

    static void fill_planes(const PieceBoards& boards, PlaneCells& cells);

    Bitboard side_pieces(unsigned offset) const {
        const Bitboard* b = bitboards.data() + offset;
        return b[0] | b[1] | b[2] | b[3] | b[4] | b[5];
    }
    Bitboard occupancy() const { return side_pieces(WHITE_OFFSET) | side_pieces(BLACK_OFFSET); }
};

}  // namespace zelto
