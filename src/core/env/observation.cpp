// Writing the observations: the stacked one from per-square board states by table, a board's
// 13 cells a store; the compact one from the ring of boards.
#include "env/observation.hpp"

#include <bit>
#include <cstring>

namespace zelto::env {

namespace {

// The 13 channels of one board on one square as cells of 0 or 1, by the square's state (see
// History::states_) and the view: black's exchanges the two sides' six channels. 16 bytes a
// row, so that a row is one vector store; the three past the 13 are 0.
using BoardCells = std::array<std::uint8_t, 16>;
constexpr std::array<std::array<BoardCells, History::STATES>, 2> board_cells() {
    std::array<std::array<BoardCells, History::STATES>, 2> table{};
    for (unsigned view = 0; view < 2; ++view) {
        // The channel of piece index p from this view.
        auto channel = [&](unsigned p) {
            return view == 0 ? p : (p + KINDS_PER_SIDE) % PIECE_COUNT;
        };
        for (unsigned state = 0; state < History::STATES; ++state) {
            BoardCells& row = table[view][state];
            if (const unsigned piece = state & 15) row[channel(piece - 1)] = 1;
            if (state & History::STATE_WHITE_PAWN) row[channel(WHITE_PAWN)] = 1;
            if (state & History::STATE_BLACK_PAWN) row[channel(BLACK_PAWN)] = 1;
            if (state & History::STATE_REPEATED) row[12] = 1;
        }
    }
    return table;
}
inline constexpr std::array<std::array<BoardCells, History::STATES>, 2> BOARD_CELLS = board_cells();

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
    states_ = {};
    views_ = {};
    latest_ = 0;
    repeats_ = 0;
}

void History::record(const Game& game) {
    const bool repeated = game.is_repetition(2);
    if (kind_ == ObservationKind::bitboards) {
        const PieceBoards pieces = shown_pieces(game.board());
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
    // The squares' states on the new board: the pieces where they stand, then a pawn that has
    // just advanced two squares moved to its side's first rank (beside what stands there).
    const Board& board = game.board();
    std::uint8_t state[SQUARE_COUNT];
    std::memset(state, repeated ? STATE_REPEATED : 0, sizeof state);
    for (unsigned p = 0; p < PIECE_COUNT; ++p) {
        for (Bitboard b = board.bitboards[p]; b;) state[pop_lsb(b)] |= p + 1;
    }
    if (const unsigned white_advanced = ep_files(board.flags, BLACK)) {
        const unsigned file = lsb(white_advanced);
        state[24 + file] &= ~15u;
        state[file] |= STATE_WHITE_PAWN;
    }
    if (const unsigned black_advanced = ep_files(board.flags, WHITE)) {
        const unsigned file = lsb(black_advanced);
        state[32 + file] &= ~15u;
        state[56 + file] |= STATE_BLACK_PAWN;
    }
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) states_[s] = states_[s] << 8 | state[s];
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
        const auto& rows = BOARD_CELLS[view];
        const std::uint64_t states = states_[square];
        std::uint8_t* at = cell + 7;
        // Each board's 16-byte row; the three bytes past its 13 cells belong to the next
        // board, which is written after, and the last board copies only its 13.
        for (unsigned k = 0; k + 1 < HISTORY_BOARDS; ++k, at += 13) {
            std::memcpy(at, rows[(states >> (8 * k)) & 0xFF].data(), 16);
        }
        std::memcpy(at, rows[states >> 56].data(), 13);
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
    // From the latest board to the end of the ring, then from its start: a copy of known size
    // a board, which the compiler makes a few vector moves.
    const auto& ring = views_[view];
    for (unsigned k = 0; k < HISTORY_BOARDS; ++k, words += PIECE_COUNT) {
        std::memcpy(words, &ring[(latest_ + k) % HISTORY_BOARDS], sizeof(PieceBoards));
    }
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
