// Fixed data of the move generator: magic multipliers and shifts, relevance masks, step
// offsets and the step moves built from them, pawn rules, castling squares, and the line
// tables, all derived at compile time.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "common/types.hpp"
#include "move/chess_move.hpp"

namespace zelto {

using SquareTable = std::array<Bitboard, SQUARE_COUNT>;

inline constexpr SquareTable ROOK_MAGICS = {
    0x0A8002C000108020, 0x06C00049B0002001, 0x0100200010090040, 0x2480041000800801,
    0x0280028004000800, 0x0900410008040022, 0x0280020001001080, 0x2880002041000080,
    0xA000800080400034, 0x0004808020004000, 0x2290802004801000, 0x0411000D00100020,
    0x0402800800040080, 0x000B000401004208, 0x2409000100040200, 0x0001002100004082,
    0x0022878001E24000, 0x1090810021004010, 0x0801030040200012, 0x0500808008001000,
    0x0A08018014000880, 0x8000808004000200, 0x0201008080010200, 0x0801020000441091,
    0x0000800080204005, 0x1040200040100048, 0x0000120200402082, 0x0D14880480100080,
    0x0012040280080080, 0x0100040080020080, 0x9020010080800200, 0x0813241200148449,
    0x0491604001800080, 0x0100401000402001, 0x4820010021001040, 0x0400402202000812,
    0x0209009005000802, 0x0810800601800400, 0x4301083214000150, 0x204026458E001401,
    0x0040204000808000, 0x8001008040010020, 0x8410820820420010, 0x1003001000090020,
    0x0804040008008080, 0x0012000810020004, 0x1000100200040208, 0x430000A044020001,
    0x0280009023410300, 0x00E0100040002240, 0x0000200100401700, 0x2244100408008080,
    0x0008000400801980, 0x0002000810040200, 0x8010100228810400, 0x2000009044210200,
    0x4080008040102101, 0x0040002080411D01, 0x2005524060000901, 0x0502001008400422,
    0x489A000810200402, 0x0001004400080A13, 0x4000011008020084, 0x0026002114058042,
};

inline constexpr SquareTable BISHOP_MAGICS = {
    0x89A1121896040240, 0x2004844802002010, 0x2068080051921000, 0x62880A0220200808,
    0x0004042004000000, 0x0100822020200011, 0xC00444222012000A, 0x0028808801216001,
    0x0400492088408100, 0x0201C401040C0084, 0x00840800910A0010, 0x0000082080240060,
    0x2000840504006000, 0x30010C4108405004, 0x1008005410080802, 0x8144042209100900,
    0x0208081020014400, 0x004800201208CA00, 0x0F18140408012008, 0x1004002802102001,
    0x0841000820080811, 0x0040200200A42008, 0x0000800054042000, 0x88010400410C9000,
    0x0520040470104290, 0x1004040051500081, 0x2002081833080021, 0x000400C00C010142,
    0x941408200C002000, 0x0658810000806011, 0x0188071040440A00, 0x4800404002011C00,
    0x0104442040404200, 0x0511080202091021, 0x0004022401120400, 0x80C0040400080120,
    0x8040010040820802, 0x0480810700020090, 0x0102008E00040242, 0x0809005202050100,
    0x8002024220104080, 0x0431008804142000, 0x0019001802081400, 0x0200014208040080,
    0x3308082008200100, 0x041010500040C020, 0x4012020C04210308, 0x208220A202004080,
    0x0111040120082000, 0x6803040141280A00, 0x2101004202410000, 0x8200000041108022,
    0x0000021082088000, 0x0002410204010040, 0x0040100400809000, 0x0822088220820214,
    0x0040808090012004, 0x00910224040218C9, 0x0402814422015008, 0x0090014004842410,
    0x0001000042304105, 0x0010008830412A00, 0x2520081090008908, 0x40102000A0A60140,
};

// A step from `square` by `offset`, in 16-bit unsigned arithmetic: a step below a1 wraps to
// a value above 63, so one comparison rejects both ends of the board.
constexpr std::uint16_t step(unsigned square, std::int16_t offset) {
    return static_cast<std::uint16_t>(square + static_cast<std::uint16_t>(offset));
}

// A step is on the board when it lands on 0..63 without wrapping round a side edge.
constexpr bool step_ok(unsigned square, std::uint16_t target, unsigned max_file_distance) {
    return target <= 63 && file_distance(square, target) <= max_file_distance;
}

using Offsets = std::array<std::int16_t, 8>;
inline constexpr Offsets KING_OFFSETS = {-8, 8, 1, -1, 9, 7, -9, -7};
inline constexpr Offsets KNIGHT_OFFSETS = {-17, -15, -6, 10, 17, 15, 6, -10};

// Squares whose occupancy can change a rook's attacks: its file on ranks 2-7, its rank on
// files b-g, not the square itself.
constexpr Bitboard rook_mask(unsigned square) {
    Bitboard mask =
        (Bitboard{0x0001010101010100} << file_of(square)) | (Bitboard{0x7E} << 8 * rank_of(square));
    return mask & ~square_bit(square);
}

// The squares on a diagonal through `square` that lie inside ranks 2-7 and files b-g.
constexpr Bitboard get_bishop_cross(unsigned square) {
    Bitboard mask = 0;
    for (std::int16_t d : {9, 7, -9, -7}) {
        unsigned cur = square;
        for (;;) {
            std::uint16_t next = step(cur, d);
            // A step that wraps round lands on file a or h, which ends the walk anyway.
            if (next > 63 || rank_of(next) == 0 || rank_of(next) == 7 || file_of(next) == 0 ||
                file_of(next) == 7) {
                break;
            }
            mask |= square_bit(next);
            cur = next;
        }
    }
    return mask;
}

template <typename F>
constexpr SquareTable per_square(F f) {
    SquareTable table{};
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) table[s] = f(s);
    return table;
}

inline constexpr SquareTable ROOK_MASKS = per_square(rook_mask);
inline constexpr SquareTable BISHOP_MASKS = per_square(get_bishop_cross);

// Each shift is 64 minus the size of the square's mask, so indexes fill 0 .. 2^n - 1.
constexpr std::array<std::uint16_t, SQUARE_COUNT> shifts_of(const SquareTable& masks) {
    std::array<std::uint16_t, SQUARE_COUNT> shifts{};
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        shifts[s] = static_cast<std::uint16_t>(64 - std::popcount(masks[s]));
    }
    return shifts;
}

inline constexpr std::array<std::uint16_t, SQUARE_COUNT> ROOK_SHIFTS = shifts_of(ROOK_MASKS);
inline constexpr std::array<std::uint16_t, SQUARE_COUNT> BISHOP_SHIFTS = shifts_of(BISHOP_MASKS);

constexpr SquareTable step_targets(const Offsets& offsets, unsigned max_file_distance) {
    SquareTable table{};
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        for (std::int16_t d : offsets) {
            std::uint16_t t = step(s, d);
            if (step_ok(s, t, max_file_distance)) table[s] |= square_bit(t);
        }
    }
    return table;
}

inline constexpr SquareTable KING_TARGETS = step_targets(KING_OFFSETS, 1);
inline constexpr SquareTable KNIGHT_TARGETS = step_targets(KNIGHT_OFFSETS, 2);
// Squares from which a black pawn attacks s (one rank above), and a white pawn (one below).
inline constexpr SquareTable BLACK_PAWN_ATTACKERS = step_targets({7, 9, 7, 9, 7, 9, 7, 9}, 1);
inline constexpr SquareTable WHITE_PAWN_ATTACKERS =
    step_targets({-7, -9, -7, -9, -7, -9, -7, -9}, 1);
// Indexed by the attackers' colour.
inline constexpr SquareTable PAWN_ATTACKERS[2] = {WHITE_PAWN_ATTACKERS, BLACK_PAWN_ATTACKERS};

using LineTable = std::array<SquareTable, SQUARE_COUNT>;

// between: squares strictly between two aligned squares; line: the whole line through them.
constexpr LineTable line_table(bool between) {
    LineTable table{};
    for (unsigned a = 0; a < SQUARE_COUNT; ++a) {
        for (std::int16_t d : KING_OFFSETS) {
            Bitboard ray = 0, back = 0;
            for (unsigned cur = a;;) {
                std::uint16_t next = step(cur, d);
                if (!step_ok(cur, next, 1)) break;
                if (!between) ray |= square_bit(next);
                table[a][next] = between ? ray : 0;
                if (between) ray |= square_bit(next);
                cur = next;
            }
            if (between) continue;
            for (unsigned cur = a;;) {
                std::uint16_t next = step(cur, static_cast<std::int16_t>(-d));
                if (!step_ok(cur, next, 1)) break;
                back |= square_bit(next);
                cur = next;
            }
            Bitboard line = ray | back | square_bit(a);
            for (Bitboard r = ray; r;) table[a][pop_lsb(r)] = line;
        }
    }
    return table;
}

inline constexpr LineTable BETWEEN = line_table(true);
inline constexpr LineTable LINE = line_table(false);

// Every square a rook (or a bishop) on s would attack on an empty board.
constexpr SquareTable empty_board_rays(bool rook) {
    SquareTable rays{};
    for (unsigned a = 0; a < SQUARE_COUNT; ++a) {
        for (unsigned b = 0; b < SQUARE_COUNT; ++b) {
            const bool straight = file_of(a) == file_of(b) || rank_of(a) == rank_of(b);
            if (a != b && LINE[a][b] && straight == rook) rays[a] |= square_bit(b);
        }
    }
    return rays;
}

inline constexpr SquareTable ROOK_RAYS = empty_board_rays(true);
inline constexpr SquareTable BISHOP_RAYS = empty_board_rays(false);

// A slider's moves for the compacting kernel: the move to each square of its lines on an
// empty board, in increasing target order, 16 slots per square (at most 14 are used).
// Gathering a target set's bits along the lines gives the mask of moves to keep.
struct SlideMoves {
    alignas(16) std::uint16_t ascending[SQUARE_COUNT][16];
};

constexpr SlideMoves slide_moves(const SquareTable& rays) {
    SlideMoves table{};
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        unsigned k = 0;
        for (Bitboard r = rays[s]; r;) {
            table.ascending[s][k++] = ChessMove::make(s, pop_lsb(r), SPECIAL_NONE).encoded;
        }
    }
    return table;
}
inline constexpr SlideMoves SLIDE_MOVES[2] = {slide_moves(ROOK_RAYS), slide_moves(BISHOP_RAYS)};

// A rook-line slider's moves for the ray kernel, which relies on the targets along each ray
// being the ray's first k squares: the moves along a ray are then a run of a list fixed per
// square, and k says where the run starts. `rook[s]` holds four 8-slot lists: south and west
// from the far end in, ending at the list's last slot (the run for k starts at slot 8 - k),
// then east and north from the near end out. Their runs, one after the other, are in
// increasing target order. Runs are copied as whole 8-slot blocks, which may read into the
// next list, the next square's lists and the padding at the end.
struct RayMoves {
    alignas(16) std::uint16_t rook[SQUARE_COUNT][32];
    std::uint16_t padding[8];
};

constexpr RayMoves ray_moves() {
    RayMoves table{};
    constexpr std::int16_t DIRECTIONS[4] = {-8, -1, 1, 8};  // south, west, east, north
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        for (unsigned r = 0; r < 4; ++r) {
            unsigned d = 1;
            for (unsigned cur = s;; ++d) {
                const std::uint16_t next = step(cur, DIRECTIONS[r]);
                if (!step_ok(cur, next, 1)) break;
                const unsigned slot = r < 2 ? 8 * r + 8 - d : 8 * r + d - 1;
                table.rook[s][slot] = ChessMove::make(s, next, SPECIAL_NONE).encoded;
                cur = next;
            }
        }
    }
    return table;
}
inline constexpr RayMoves RAY_MOVES = ray_moves();

// For each 8-bit mask, the bytes that pack the 16-bit values its bits select to the front.
struct Compaction {
    alignas(16) std::uint8_t shuffle[256][16];
};
constexpr Compaction compaction() {
    Compaction table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned out = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if (!((mask >> j) & 1)) continue;
            table.shuffle[mask][out++] = static_cast<std::uint8_t>(2 * j);
            table.shuffle[mask][out++] = static_cast<std::uint8_t>(2 * j + 1);
        }
        while (out < 16) table.shuffle[mask][out++] = 0x80;
    }
    return table;
}
inline constexpr Compaction COMPACTION = compaction();

// The step moves of one square, in the order of the offset table: the move for each target
// that is on the board, so a block copies moves and never builds one.
struct StepMoves {
    std::uint8_t count = 0;
    ChessMove moves[8] = {};
};

// One piece's step moves for every square, twice: as lists in offset order, and in the form
// the compacting kernel reads. There, bit j of a mask stands for the j-th offset in increasing
// order; `ascending[s]` holds square s's move for each of them (zero where the target is off
// the board, never selected). Rotating a target set right by s - `span` puts offset d on bit
// d + span, inside `pattern`; multiplying that by `magic` leaves in the top byte a number
// that differs for each subset of the pattern, and `shuffle[number]` holds the bytes that
// pick the selected moves out of `ascending[s]` in offset order.
struct StepTable {
    std::array<StepMoves, SQUARE_COUNT> lists;
    SquareTable targets;
    Bitboard pattern;
    unsigned span;
    std::uint64_t magic;
    alignas(16) std::uint16_t ascending[SQUARE_COUNT][8];
    alignas(16) std::uint8_t shuffle[256][16];

    constexpr const StepMoves& operator[](unsigned square) const { return lists[square]; }
    constexpr unsigned index(Bitboard rotated) const {
        return static_cast<unsigned>((rotated * magic) >> 56);
    }
};

// `magic` must give each of the 256 subsets of the pattern its own index; building the table
// fails to compile otherwise.
constexpr StepTable step_moves(const Offsets& offsets, unsigned max_file_distance,
                               std::uint64_t magic) {
    StepTable table{};
    table.magic = magic;
    Offsets sorted = offsets;
    for (unsigned i = 0; i < 8; ++i) {
        for (unsigned j = i + 1; j < 8; ++j) {
            if (sorted[j] < sorted[i]) std::swap(sorted[i], sorted[j]);
        }
    }
    table.span = static_cast<unsigned>(-sorted[0]);
    unsigned rank_in_sorted[8] = {};
    unsigned bit_of[8] = {};
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned j = 0; j < 8; ++j) {
            if (sorted[j] == offsets[k]) rank_in_sorted[k] = j;
        }
        bit_of[k] = static_cast<unsigned>(sorted[k] + static_cast<int>(table.span));
        table.pattern |= square_bit(bit_of[k]);
    }
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        for (unsigned k = 0; k < 8; ++k) {
            const std::uint16_t t = step(s, offsets[k]);
            if (!step_ok(s, t, max_file_distance)) continue;
            const ChessMove move = ChessMove::make(s, t, SPECIAL_NONE);
            table.lists[s].moves[table.lists[s].count++] = move;
            table.targets[s] |= square_bit(t);
            table.ascending[s][rank_in_sorted[k]] = move.encoded;
        }
    }
    bool taken[256] = {};
    for (unsigned mask = 0; mask < 256; ++mask) {
        Bitboard rotated = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if ((mask >> j) & 1) rotated |= square_bit(bit_of[j]);
        }
        const unsigned index = table.index(rotated);
        if (taken[index]) throw "two subsets of the step pattern share an index";
        taken[index] = true;
        unsigned out = 0;
        for (unsigned k = 0; k < 8; ++k) {
            const unsigned j = rank_in_sorted[k];
            if (!((mask >> j) & 1)) continue;
            table.shuffle[index][out++] = static_cast<std::uint8_t>(2 * j);
            table.shuffle[index][out++] = static_cast<std::uint8_t>(2 * j + 1);
        }
        while (out < 16) table.shuffle[index][out++] = 0x80;
    }
    return table;
}

inline constexpr StepTable KING_STEPS = step_moves(KING_OFFSETS, 1, 0x0c02600000000000);
inline constexpr StepTable KNIGHT_STEPS = step_moves(KNIGHT_OFFSETS, 2, 0x0208002020000000);

// Pawn rules of one side to move. The first capture goes towards the a-file for white and
// towards the h-file for black; `first_edge` and `second_edge` are the files a pawn on which
// has no capture in that direction.
struct PawnRules {
    std::int16_t single_step, double_step, first_capture, second_capture;
    unsigned start_rank, promotion_rank, en_passant_rank;
    Bitboard first_edge, second_edge;
};

inline constexpr PawnRules PAWN_RULES[2] = {
    {8, 16, 7, 9, 1, 6, 4, FILE_A, FILE_H},      // white
    {-8, -16, -7, -9, 6, 1, 3, FILE_H, FILE_A},  // black
};

// A pawn's ordinary moves four at a time. Bit k of a code selects the pawn's k-th move kind
// (first capture, second capture, single step, double step); PAWN_PACKS[side][code] holds
// the selected moves' 16-bit values less 65 times the from square, lowest lane first, so
// adding PAWN_FROM_LANES[from] gives all of the pawn's moves in order (each lane stays within
// 16 bits, so no carry crosses lanes).
inline constexpr std::uint64_t PAWN_LANES = 0x0001000100010001;

constexpr std::array<std::uint64_t, 16> pawn_packs(const PawnRules& r) {
    const std::int64_t deltas[4] = {r.first_capture * 64, r.second_capture * 64, r.single_step * 64,
                                    r.double_step * 64 + (SPECIAL_DOUBLE_PUSH << 12)};
    std::array<std::uint64_t, 16> packs{};
    for (unsigned code = 0; code < 16; ++code) {
        std::uint64_t pack = 0;
        unsigned lane = 0;
        for (unsigned k = 0; k < 4; ++k) {
            if (code >> k & 1) pack += static_cast<std::uint64_t>(deltas[k]) << (16 * lane++);
        }
        packs[code] = pack;
    }
    return packs;
}

inline constexpr std::array<std::uint64_t, 16> PAWN_PACKS[2] = {pawn_packs(PAWN_RULES[WHITE]),
                                                                pawn_packs(PAWN_RULES[BLACK])};

// 65 times each from square in all four lanes, to add to a pack: one load, where the compiler
// turns the multiply into a chain of shifts and adds.
constexpr std::array<std::uint64_t, SQUARE_COUNT> pawn_from_lanes() {
    std::array<std::uint64_t, SQUARE_COUNT> lanes{};
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) lanes[s] = s * 65 * PAWN_LANES;
    return lanes;
}
inline constexpr std::array<std::uint64_t, SQUARE_COUNT> PAWN_FROM_LANES = pawn_from_lanes();

// Moves `b` by a signed square offset; bits leaving the board are dropped.
constexpr Bitboard shift_by(Bitboard b, int offset) {
    return offset >= 0 ? b << offset : b >> -offset;
}

// One castling wing: its right, the two squares that must be empty and not attacked (in the
// order they are tested), the square that need only be empty, and the move.
struct CastlingWing {
    Flags right;
    unsigned checked[2];
    Bitboard empty_only;
    ChessMove move;
};

struct CastlingSide {
    unsigned king_square;
    CastlingWing king_side, queen_side;
};

inline constexpr CastlingSide CASTLING[2] = {
    {
        4,
        {CASTLE_WK, {5, 6}, 0, ChessMove::make(4, 6, SPECIAL_CASTLE)},
        {CASTLE_WQ, {2, 3}, square_bit(1), ChessMove::make(4, 2, SPECIAL_CASTLE)},
    },
    {
        60,
        {CASTLE_BK, {61, 62}, 0, ChessMove::make(60, 62, SPECIAL_CASTLE)},
        {CASTLE_BQ, {58, 59}, square_bit(57), ChessMove::make(60, 58, SPECIAL_CASTLE)},
    },
};

}  // namespace zelto
