// The observations an environment hands out, written from a game and what it remembers of the
// positions before: the (8, 8, 111) stack of eight boards with its seven extra channels, the
// twelve planes of the position alone, or the compact form of the stack in bitboards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "game/game.hpp"

namespace zelto::env {

enum class ObservationKind : std::uint8_t { pettingzoo, planes, bitboards };

inline constexpr std::size_t HISTORY_BOARDS = 8;
// The stacked observation: per square (row 0 is rank 8 from white, rank 1 from black), seven
// extra channels then 13 per board, the latest board first.
inline constexpr std::size_t STACK_CHANNELS = 7 + 13 * HISTORY_BOARDS;
inline constexpr std::size_t STACK_CELLS = SQUARE_COUNT * STACK_CHANNELS;
inline constexpr std::size_t PLANE_CELLS = PIECE_COUNT * SQUARE_COUNT;
inline constexpr std::size_t BITBOARD_WORDS = HISTORY_BOARDS * PIECE_COUNT;

// The flags word beside the bitboards: bit k (0-7) says board k repeats an earlier position;
// bits 8-11 are the four castling channels; bit 12 says the view is black's; bits 16-21 hold
// the square, in the bitboards' frame, of the halfmove-clock channel.
inline constexpr unsigned FLAG_CASTLING_SHIFT = 8;
inline constexpr unsigned FLAG_BLACK_SHIFT = 12;
inline constexpr unsigned FLAG_CLOCK_SHIFT = 16;

// The boards after each move since the game began, as the stacked observation shows them:
// from white's side, a pawn that has just advanced two squares drawn on its first rank (rank
// 1 for white, 8 for black) instead, and whether the position repeats an earlier one.
class History {
public:
    static constexpr unsigned STATE_WHITE_PAWN = 1u << 4, STATE_BLACK_PAWN = 1u << 5;
    static constexpr unsigned STATE_REPEATED = 1u << 6, STATES = 1u << 7;

    explicit History(ObservationKind kind) : kind_(kind) { clear(); }

    void clear();
    // Adds the game's current position as the latest board.
    void record(const Game& game);

    // The stacked observation of the game seen by `view`, in STACK_CELLS bytes of 0 or 1.
    void write_stack(const Game& game, Colour view, std::uint8_t* out) const;
    // Its compact form: BITBOARD_WORDS words (per board, latest first, the viewer's pieces
    // then the other side's, seen from the viewer: byte-swapped for black) and the flags.
    void write_bitboards(const Game& game, Colour view, std::uint64_t* words,
                         std::uint32_t* flags) const;

private:
    ObservationKind kind_;
    // For the stacked observation: per square, what each of the eight latest boards shows
    // there, a byte a board (the latest in the lowest byte): the piece index plus one (0 for
    // none), a pawn drawn there besides it (STATE_WHITE_PAWN, STATE_BLACK_PAWN) and whether
    // the board repeats an earlier position (STATE_REPEATED); 0 for a board not yet played.
    std::array<std::uint64_t, SQUARE_COUNT> states_;
    // For the bitboards: the latest eight boards as each side sees them, a ring each (the
    // latest at latest_, the older ones after it, wrapping round), so that a row is written by
    // copies alone; a board not yet played is empty. Bit k of repeats_ says whether board k
    // repeats an earlier position.
    std::array<std::array<PieceBoards, HISTORY_BOARDS>, 2> views_;
    unsigned latest_ = 0;
    std::uint8_t repeats_ = 0;
};

// The twelve planes of the game's position seen by `view` (mirrored and colours exchanged
// for black), as Board::fill_planes writes them, into PLANE_CELLS bytes.
void write_planes(const Game& game, Colour view, std::uint8_t* out);

}  // namespace zelto::env
