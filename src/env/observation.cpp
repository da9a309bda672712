// Writing the observations: the stacked one from per-square channel words by table, eight
// cells a store; the compact one from the ring of boards.
#include "env/observation.hpp"

#include <bit>
#include <cstring>

#include "common/cells.hpp"

namespace zelto::env {

namespace {

// Per 16-bit board of a channel word: the six white channels, and the repetition channel.
inline constexpr std::uint64_t WHITE_CHANNELS = 0x003F003F003F003Full;
inline constexpr std::uint64_t REPEAT_CHANNEL = 0x1000100010001000ull;

// The same channels with the two sides' six exchanged.
constexpr std::uint64_t swap_sides(std::uint64_t x) {
    return ((x & WHITE_CHANNELS) << 6) | ((x >> 6) & WHITE_CHANNELS) | (x & REPEAT_CHANNEL);
}

// The pieces as the stacked observation draws them: a pawn that has just advanced two squares
// stands on its side's first rank of its file (the en-passant file is kept in the flags after
// every double advance, whether or not a capture is possible).
PieceBoards shown_pieces(const Board& board) {
    PieceBoards pieces = board.bitboards;
    if (const unsigned white_advanced = ep_files(board.flags, BLACK)) {
        const unsigned file = lsb(white_advanced);
        pieces[WHITE_PAWN] = (pieces[WHITE_PAWN] & ~square_bit(24 + file)) | square_bit(file);
    }
    if (const unsigned black_advanced = ep_files(board.flags, WHITE)) {
        const unsigned file = lsb(black_advanced);
        pieces[BLACK_PAWN] = (pieces[BLACK_PAWN] & ~square_bit(32 + file)) | square_bit(56 + file);
    }
    return pieces;
}

// The four castling channels from `view`: its king side, its queen side, then the other's.
unsigned castling_channels(Flags flags, Colour view) {
    const unsigned white = ((flags & CASTLE_WK) ? 1u : 0u) | ((flags & CASTLE_WQ) ? 2u : 0u);
    const unsigned black = ((flags & CASTLE_BK) ? 1u : 0u) | ((flags & CASTLE_BQ) ? 2u : 0u);
    return view == WHITE ? white | black << 2 : black | white << 2;
}

// The halfmove-clock channel's square: the clock halved, as the flattened channel counts it.
unsigned clock_square(const Game& game) {
    const std::uint32_t half = game.halfmove_clock() / 2;
    return half < SQUARE_COUNT ? half : SQUARE_COUNT - 1;
}

inline void store(std::uint8_t* at, std::uint64_t word) { std::memcpy(at, &word, 8); }

// The board flipped top to bottom: its bytes, which are its ranks, in reverse order.
constexpr std::uint64_t flip_ranks(std::uint64_t b) {
#if defined(__GNUC__)
    return __builtin_bswap64(b);
#else
    b = ((b >> 8) & 0x00FF00FF00FF00FFull) | ((b & 0x00FF00FF00FF00FFull) << 8);
    b = ((b >> 16) & 0x0000FFFF0000FFFFull) | ((b & 0x0000FFFF0000FFFFull) << 16);
    return (b >> 32) | (b << 32);
#endif
}

}  // namespace

void History::clear() {
    for (auto& cell : cells_) cell = {0, 0};
    views_ = {};
    latest_ = 0;
    repeats_ = 0;
}

void History::record(const Game& game) {
    const PieceBoards pieces = shown_pieces(game.board());
    const bool repeated = game.is_repetition(2);
    if (kind_ == ObservationKind::bitboards) {
        latest_ = (latest_ + HISTORY_BOARDS - 1) % HISTORY_BOARDS;
        views_[WHITE][latest_] = pieces;
        // Black's view: the other side's pieces first, the board flipped top to bottom.
        PieceBoards& mirrored = views_[BLACK][latest_];
        for (unsigned p = 0; p < PIECE_COUNT; ++p) {
            mirrored[p] = flip_ranks(pieces[(p + KINDS_PER_SIDE) % PIECE_COUNT]);
        }
        repeats_ = static_cast<std::uint8_t>(repeats_ << 1 | (repeated ? 1 : 0));
        return;
    }
    if (kind_ != ObservationKind::pettingzoo) return;
    std::uint16_t channels[SQUARE_COUNT];
    const std::uint16_t base = repeated ? 1u << 12 : 0;
    for (auto& c : channels) c = base;
    for (unsigned p = 0; p < PIECE_COUNT; ++p) {
        for (Bitboard b = pieces[p]; b;)
            channels[pop_lsb(b)] |= static_cast<std::uint16_t>(1u << p);
    }
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        auto& cell = cells_[s];
        cell[1] = (cell[1] << 16) | (cell[0] >> 48);
        cell[0] = (cell[0] << 16) | channels[s];
    }
}

void History::write_stack(const Game& game, Colour view, std::uint8_t* out) const {
    const Flags flags = game.board().flags;
    const unsigned castling = castling_channels(flags, view);
    std::uint8_t extra[8] = {static_cast<std::uint8_t>(castling & 1),
                             static_cast<std::uint8_t>((castling >> 1) & 1),
                             static_cast<std::uint8_t>((castling >> 2) & 1),
                             static_cast<std::uint8_t>((castling >> 3) & 1),
                             static_cast<std::uint8_t>(view == BLACK),
                             0,
                             1,
                             0};
    std::uint64_t plain, with_clock;
    std::memcpy(&plain, extra, 8);
    extra[5] = 1;
    std::memcpy(&with_clock, extra, 8);
    const unsigned clock = clock_square(game);
    // White sees rank 8 in row 0; black sees the board flipped, rank 1 in row 0.
    const unsigned flip = view == WHITE ? 56 : 0;
    for (unsigned i = 0; i < SQUARE_COUNT; ++i) {
        const unsigned square = i ^ flip;
        std::uint8_t* cell = out + i * STACK_CHANNELS;
        // The extra channels' eighth byte is the first board's first, written next.
        store(cell, square == clock ? with_clock : plain);
        std::uint64_t words[2] = {cells_[square][0], cells_[square][1]};
        if (view == BLACK) {
            words[0] = swap_sides(words[0]);
            words[1] = swap_sides(words[1]);
        }
        std::uint8_t* at = cell + 7;
        for (unsigned k = 0; k < HISTORY_BOARDS; ++k, at += 13) {
            const unsigned board = static_cast<unsigned>(words[k / 4] >> (16 * (k % 4))) & 0x1FFF;
            store(at, BYTE_CELLS[board & 0xFF]);
            // Channels 8-12; the three bytes past them belong to the next board, which is
            // written after, and the last board copies only its five.
            const std::uint64_t rest = BYTE_CELLS[board >> 8];
            if (k + 1 < HISTORY_BOARDS) {
                store(at + 8, rest);
            } else {
                std::memcpy(at + 8, &rest, 5);
            }
        }
    }
}

void History::write_bitboards(const Game& game, Colour view, std::uint64_t* words,
                              std::uint32_t* flags) const {
    std::uint32_t f = castling_channels(game.board().flags, view) << FLAG_CASTLING_SHIFT;
    const unsigned clock = clock_square(game);
    if (view == BLACK) {
        f |= 1u << FLAG_BLACK_SHIFT;
        f |= (clock ^ 56) << FLAG_CLOCK_SHIFT;
    } else {
        f |= clock << FLAG_CLOCK_SHIFT;
    }
    // From the latest board to the end of the ring, then from its start.
    const auto& ring = views_[view];
    const std::size_t first = HISTORY_BOARDS - latest_;
    std::memcpy(words, ring.data() + latest_, first * sizeof(PieceBoards));
    std::memcpy(words + first * PIECE_COUNT, ring.data(), latest_ * sizeof(PieceBoards));
    f |= repeats_;
    *flags = f;
}

void write_planes(const Game& game, Colour view, std::uint8_t* out) {
    const Board& board = game.board();
    const PieceBoards pieces =
        view == WHITE ? board.bitboards : Board::reflected_pieces(board.bitboards);
    Board::fill_planes(pieces, *reinterpret_cast<PlaneCells*>(out));
}

}  // namespace zelto::env
