// The shared vocabulary of the chess core: squares, pieces, bitboards and the flags word.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace zelto {

using Bitboard = std::uint64_t;
using Square = unsigned;

inline constexpr std::size_t SQUARE_COUNT = 64;
inline constexpr std::size_t PIECE_COUNT = 12;
inline constexpr std::size_t KINDS_PER_SIDE = 6;

// Square index = 8 * rank + file; a1 = 0, h1 = 7, a8 = 56, h8 = 63.
inline constexpr Square NO_SQUARE = 64;

constexpr unsigned file_of(unsigned square) { return square & 7; }
constexpr unsigned rank_of(unsigned square) { return square >> 3; }
constexpr Bitboard square_bit(unsigned square) { return Bitboard{1} << (square & 63); }

constexpr unsigned lsb(Bitboard b) { return static_cast<unsigned>(std::countr_zero(b)); }

// Returns the lowest set square and clears it.
constexpr unsigned pop_lsb(Bitboard& b) {
    unsigned s = lsb(b);
    b &= b - 1;
    return s;
}

inline constexpr Bitboard FILE_A = 0x0101010101010101;
inline constexpr Bitboard FILE_H = FILE_A << 7;
inline constexpr Bitboard RANK_1 = 0xFF;
constexpr Bitboard rank_bits(unsigned rank) { return RANK_1 << (8 * rank); }
inline constexpr Bitboard RANK_2 = rank_bits(1);
inline constexpr Bitboard RANK_7 = rank_bits(6);

constexpr unsigned file_distance(unsigned a, unsigned b) {
    unsigned fa = file_of(a), fb = file_of(b);
    return fa > fb ? fa - fb : fb - fa;
}

// Piece indices: white P N B R Q K are 0..5, black p n b r q k are 6..11.
enum Piece : unsigned {
    WHITE_PAWN = 0,
    WHITE_KNIGHT = 1,
    WHITE_BISHOP = 2,
    WHITE_ROOK = 3,
    WHITE_QUEEN = 4,
    WHITE_KING = 5,
    BLACK_PAWN = 6,
    BLACK_KNIGHT = 7,
    BLACK_BISHOP = 8,
    BLACK_ROOK = 9,
    BLACK_QUEEN = 10,
    BLACK_KING = 11,
};

// Offsets of each kind within one side's six indices.
enum Kind : unsigned { PAWN = 0, KNIGHT = 1, BISHOP = 2, ROOK = 3, QUEEN = 4, KING = 5 };

inline constexpr unsigned WHITE_OFFSET = 0;
inline constexpr unsigned BLACK_OFFSET = 6;

// A side of the board. Its pieces are the six indices from offset(colour) upwards.
enum Colour : unsigned { WHITE = 0, BLACK = 1 };

constexpr Colour opposite(Colour c) { return static_cast<Colour>(c ^ 1); }
constexpr unsigned offset(Colour c) { return c * KINDS_PER_SIDE; }
constexpr Piece piece(Colour c, Kind k) { return static_cast<Piece>(offset(c) + k); }
constexpr Colour colour_of(unsigned piece_index) {
    return piece_index < KINDS_PER_SIDE ? WHITE : BLACK;
}

inline constexpr char PIECE_LETTERS[PIECE_COUNT + 1] = "PNBRQKpnbrqk";

// Flags word: side to move, castling rights, en-passant file.
using Flags = std::uint64_t;
inline constexpr Flags WHITE_TO_MOVE = 1u << 0;
inline constexpr Flags CASTLE_WK = 1u << 1;
inline constexpr Flags CASTLE_WQ = 1u << 2;
inline constexpr Flags CASTLE_BK = 1u << 3;
inline constexpr Flags CASTLE_BQ = 1u << 4;
inline constexpr Flags CASTLE_MASK = CASTLE_WK | CASTLE_WQ | CASTLE_BK | CASTLE_BQ;
// Bit EP_WHITE_SHIFT + f: white to move, a black pawn has just advanced two squares on file f.
inline constexpr unsigned EP_WHITE_SHIFT = 5;
// Bit EP_BLACK_SHIFT + f: black to move, a white pawn has just advanced two squares on file f.
inline constexpr unsigned EP_BLACK_SHIFT = 13;
inline constexpr Flags EP_MASK = 0x1FFFE0;
// The eight en-passant file bits of one side to move, once shifted down.
inline constexpr unsigned EP_FILES = 0xFF;

constexpr unsigned ep_shift(Colour to_move) {
    return to_move == WHITE ? EP_WHITE_SHIFT : EP_BLACK_SHIFT;
}
// Bit f is set when the side to move may take en passant on file f.
constexpr unsigned ep_files(Flags flags, Colour to_move) {
    return static_cast<unsigned>(flags >> ep_shift(to_move)) & EP_FILES;
}
// Every bit the flags word uses (0 to 20): side to move, castling rights, en passant.
inline constexpr Flags USED_FLAGS = WHITE_TO_MOVE | CASTLE_MASK | EP_MASK;

}  // namespace zelto
