// Fuzz target: any bytes as FEN text, into Board::pieces_from_fen and Board::from_fen.
//
// Both must give what the literal reader of models.hpp gives: the same bitboards and flags, or
// the same error with the same message, whichever of the core's paths (the one-pass readers
// of the usual form, or the field reader) the text takes. An accepted position is written as
// FEN, by each writer, which must be the literal writer's text and read back to the position it
// shows.
#include <bit>

#include "harness.hpp"
#include "models.hpp"

namespace zelto::fuzz {

namespace {

// Each square held only by the piece with the lowest index that holds it, as a written FEN
// shows the position.
PieceBoards lowest_holders(const PieceBoards& boards) {
    PieceBoards out{};
    Bitboard taken = 0;
    for (std::size_t i = 0; i < PIECE_COUNT; ++i) {
        out[i] = boards[i] & ~taken;
        taken |= boards[i];
    }
    return out;
}

// The flags a written FEN keeps: side to move, castling, and the lowest en-passant file of
// the side to move.
Flags written_flags(Flags flags) {
    Flags kept = flags & (WHITE_TO_MOVE | CASTLE_MASK);
    const unsigned shift = (flags & WHITE_TO_MOVE) ? EP_WHITE_SHIFT : EP_BLACK_SHIFT;
    const unsigned files = static_cast<unsigned>(flags >> shift) & EP_FILES;
    if (files) kept |= Flags{1} << (shift + static_cast<unsigned>(std::countr_zero(files)));
    return kept;
}

void check_planes(const PieceBoards& boards) {
    PlaneCells cells;
    Board::fill_planes(boards, cells);
    for (std::size_t piece = 0; piece < PIECE_COUNT; ++piece) {
        for (unsigned square = 0; square < SQUARE_COUNT; ++square) {
            FUZZ_CHECK(cells[piece][square] == (boards[piece] >> square & 1),
                       "plane " + std::to_string(piece) + " square " + std::to_string(square));
        }
    }
}

void check_written(const Board& board) {
    const std::string written = model::write_fen(board);
    for (const std::string& text : fen_by_each_writer(board)) {
        FUZZ_CHECK(text == written, text + " against " + written);
    }
    FUZZ_CHECK(written.size() <= FEN_TEXT_MAX, written);
    Board again;
    const std::string read = outcome([&] { again = Board::from_fen(written); });
    FUZZ_CHECK(read.empty(), written + ": " + read);
    FUZZ_CHECK(again.bitboards == lowest_holders(board.bitboards), written);
    FUZZ_CHECK(again.flags == written_flags(board.flags), written + " " + hex(again.flags));
    FUZZ_CHECK(again.fen() == written, written);
}

void check_text(std::string_view text) {
    PieceBoards pieces{}, want_pieces{};
    const std::string error = outcome([&] { pieces = Board::pieces_from_fen(text); });
    const std::string want = outcome([&] { want_pieces = model::pieces_from_fen(text); });
    FUZZ_CHECK(error == want, "pieces_from_fen: " + error + " against " + want);
    if (error.empty()) {
        FUZZ_CHECK(pieces == want_pieces, "pieces_from_fen");
        check_planes(pieces);
    }

    Board board, want_board;
    const std::string board_error = outcome([&] { board = Board::from_fen(text); });
    const std::string board_want = outcome([&] { want_board = model::from_fen(text); });
    FUZZ_CHECK(board_error == board_want, "from_fen: " + board_error + " against " + board_want);
    if (!board_error.empty()) return;
    FUZZ_CHECK(board.bitboards == want_board.bitboards, describe(board));
    FUZZ_CHECK(board.flags == want_board.flags, describe(board));
    FUZZ_CHECK(board.move_history.empty() && board.bitboard_history.empty(), describe(board));
    FUZZ_CHECK(board.bitboards == pieces, "from_fen and pieces_from_fen differ");
    check_written(board);
}

}  // namespace

}  // namespace zelto::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelto::fuzz::check_text(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
