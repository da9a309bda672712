// The 4672-action policy encoding in both directions.
#include "game/actions.hpp"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelto {

namespace {

struct Step {
    int file, rank;
};

// Queen-like directions and knight jumps, in the order of their planes.
inline constexpr std::array<Step, 8> DIRECTIONS = {
    {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}}};
inline constexpr std::array<Step, 8> JUMPS = {
    {{-2, -1}, {-2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}, {2, -1}, {2, 1}}};

inline constexpr unsigned QUEEN_PLANES = 56;
inline constexpr unsigned KNIGHT_PLANES = 8;
inline constexpr unsigned UNDERPROMOTION_PLANE = QUEEN_PLANES + KNIGHT_PLANES;

consteval int sign(int v) { return (v > 0) - (v < 0); }
consteval int magnitude(int v) { return v < 0 ? -v : v; }

// The plane of a move from `from` to `to` in the side to move's frame that is no
// underpromotion: made into the table at compile time only.
consteval unsigned plane_of(unsigned from, unsigned to) {
    const int df = static_cast<int>(file_of(to)) - static_cast<int>(file_of(from));
    const int dr = static_cast<int>(rank_of(to)) - static_cast<int>(rank_of(from));
    if (magnitude(df) + magnitude(dr) == 3 && magnitude(df) >= 1 && magnitude(df) <= 2) {
        for (unsigned i = 0; i < JUMPS.size(); ++i) {
            if (JUMPS[i].file == df && JUMPS[i].rank == dr) return QUEEN_PLANES + i;
        }
    }
    const unsigned distance = static_cast<unsigned>(std::max(magnitude(df), magnitude(dr)));
    for (unsigned i = 0; i < DIRECTIONS.size(); ++i) {
        if (DIRECTIONS[i].file == sign(df) && DIRECTIONS[i].rank == sign(dr)) {
            return 8 * (distance - 1) + i;
        }
    }
    return 0;  // not a move (from == to); no legal move comes here
}

// Square index of a move's square in the frame of `side`: black sees the board mirrored.
constexpr unsigned in_frame(unsigned square, Colour side) {
    return side == WHITE ? square : square ^ 56;
}

// The action of every from and to square pair of a move that is no underpromotion, by squares
// field.
consteval std::array<std::uint16_t, SQUARE_COUNT * SQUARE_COUNT> action_table() {
    std::array<std::uint16_t, SQUARE_COUNT * SQUARE_COUNT> table{};
    for (unsigned from = 0; from < SQUARE_COUNT; ++from) {
        for (unsigned to = 0; to < SQUARE_COUNT; ++to) {
            const unsigned base = (8 * file_of(from) + rank_of(from)) * ACTION_PLANES;
            table[from | to << 6] = static_cast<std::uint16_t>(base + plane_of(from, to));
        }
    }
    return table;
}

}  // namespace

namespace detail {

extern const std::array<std::uint16_t, SQUARE_COUNT * SQUARE_COUNT> ACTIONS_BY_SQUARES =
    action_table();

unsigned underpromotion_action(unsigned squares, unsigned special) {
    // A pawn's step to the last rank: its plane is the file step and the piece.
    const unsigned from = squares & 63, to = squares >> 6;
    const unsigned file_step = file_of(to) + 1 - file_of(from);
    return (8 * file_of(from) + rank_of(from)) * ACTION_PLANES + UNDERPROMOTION_PLANE +
           3 * file_step + (special - SPECIAL_PROMOTE_KNIGHT);
}

}  // namespace detail

// action_of() of each move, the squares of eight moves at a time made table indices when
// none of them is an underpromotion.
void actions_of(const ChessMove* moves, std::size_t count, Colour side, std::uint16_t* out) {
    const unsigned flip = side == WHITE ? 0 : MIRRORED_SQUARES;
    std::size_t k = 0;
#if defined(__SSE2__)
    static_assert(sizeof(ChessMove) == 2);
    const __m128i squares = _mm_set1_epi16(0x0FFF),
                  mirror = _mm_set1_epi16(static_cast<short>(flip));
    // An underpromotion's code, special 4 to 6, is 0x4000 to 0x6FFF (codes from 0x8000 up
    // compare as negative).
    const __m128i above = _mm_set1_epi16(0x3FFF), below = _mm_set1_epi16(0x7000);
    for (; k + 8 <= count; k += 8) {
        const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(moves + k));
        const __m128i under =
            _mm_and_si128(_mm_cmpgt_epi16(codes, above), _mm_cmplt_epi16(codes, below));
        if (_mm_movemask_epi8(under)) break;
        alignas(16) std::uint16_t index[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(index),
                        _mm_xor_si128(_mm_and_si128(codes, squares), mirror));
        for (unsigned j = 0; j < 8; ++j) out[k + j] = detail::ACTIONS_BY_SQUARES[index[j]];
    }
#endif
    for (; k < count; ++k) out[k] = static_cast<std::uint16_t>(action_of(moves[k], side));
}

bool move_of_action(unsigned action, Colour side, Bitboard own_pawns, ChessMove& move) {
    if (action >= ACTION_COUNT) return false;
    const unsigned file = action / (8 * ACTION_PLANES);
    const unsigned rank = action / ACTION_PLANES % 8;
    const unsigned plane = action % ACTION_PLANES;
    Step step;
    unsigned special = SPECIAL_NONE;
    if (plane < QUEEN_PLANES) {
        const int distance = static_cast<int>(plane / 8) + 1;
        step = {DIRECTIONS[plane % 8].file * distance, DIRECTIONS[plane % 8].rank * distance};
    } else if (plane < UNDERPROMOTION_PLANE) {
        step = JUMPS[plane - QUEEN_PLANES];
    } else {
        const unsigned k = plane - UNDERPROMOTION_PLANE;
        step = {static_cast<int>(k / 3) - 1, 1};
        special = SPECIAL_PROMOTE_KNIGHT + k % 3;
    }
    const int to_file = static_cast<int>(file) + step.file;
    const int to_rank = static_cast<int>(rank) + step.rank;
    if (to_file < 0 || to_file > 7 || to_rank < 0 || to_rank > 7) return false;
    const unsigned from = in_frame(8 * rank + file, side);
    const unsigned to = in_frame(static_cast<unsigned>(8 * to_rank + to_file), side);
    // A queen-like move of a pawn from its seventh rank promotes to a queen.
    if (plane < QUEEN_PLANES && rank == 6 && (own_pawns & square_bit(from))) {
        special = SPECIAL_PROMOTE_QUEEN;
    }
    move = ChessMove::make(from, to, special);
    return true;
}

void sorted_actions(const ChessMove* moves, std::size_t count, Colour side, std::uint32_t* out) {
    // The actions as bits of a 4672-bit set, read back in increasing order: a comparison sort
    // of these values branches unpredictably at almost every step.
    constexpr std::size_t WORDS = (ACTION_COUNT + 63) / 64;
    std::uint64_t bits[WORDS] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned action = action_of(moves[i], side);
        bits[action / 64] |= std::uint64_t{1} << (action % 64);
    }
    std::size_t n = 0;
    for (std::size_t word = 0; word < WORDS; ++word) {
        for (std::uint64_t b = bits[word]; b; b &= b - 1) {
            out[n++] = static_cast<std::uint32_t>(64 * word) +
                       static_cast<std::uint32_t>(std::countr_zero(b));
        }
    }
    if (n != count) {
        // Two moves with one action (legal moves never have that): every action, sorted.
        for (std::size_t i = 0; i < count; ++i) out[i] = action_of(moves[i], side);
        std::sort(out, out + count);
    }
}

}  // namespace zelto
