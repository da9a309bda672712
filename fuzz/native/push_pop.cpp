// Fuzz target: sequences of pushes, pops and reflections on any position.
//
// The input gives a position (FEN text or raw bitboards and flags, see board_from_input), then
// a program, one operation byte each: push one of the generated legal moves, push any 16-bit
// move value, push any move text, pop, or reflect. Every push must make the move as the literal
// make-move does (or fail as the literal move reader says, leaving the record untouched) and
// leave the history consistent; every pop must give back exactly the record from before its
// push, both history stacks included; the FEN each writer writes must be the literal writer's
// throughout.
#include <bit>
#include <vector>

#include "harness.hpp"
#include "literal_rules.hpp"
#include "models.hpp"

namespace zelto::fuzz {

namespace {

constexpr unsigned MAX_OPERATIONS = 64;

// The history's own consistency: one entry per move, each naming one to four bitboards and
// counting them, and the bitboard stack holding what the entries count.
void check_history(const Board& board) {
    std::size_t saved = 0;
    for (const UndoEntry& entry : board.move_history) {
        const unsigned count = static_cast<unsigned>(std::popcount(entry.changed_mask));
        FUZZ_CHECK(entry.saved_count == count && count >= 1 && count <= 4, describe(board));
        FUZZ_CHECK(entry.changed_mask < (1u << PIECE_COUNT), describe(board));
        saved += entry.saved_count;
    }
    FUZZ_CHECK(saved == board.bitboard_history.size(), describe(board));
}

// After a push that succeeded: the move made as literal_push makes it, its entry on top of the
// history from before, saving the bitboards it changed as they were.
void check_pushed(const Board& before, const Board& after, ChessMove move) {
    test::Literal expected;
    const std::string what = "move " + std::to_string(move.encoded) + " on " + describe(before);
    FUZZ_CHECK(test::literal_push(before, move, expected), what);
    FUZZ_CHECK(after.bitboards == expected.bitboards, what + " gave " + describe(after));
    FUZZ_CHECK(after.flags == expected.flags, what + " gave flags " + hex(after.flags));
    FUZZ_CHECK(std::popcount(after.flags & EP_MASK) <= 1, what);
    FUZZ_CHECK(after.move_history.size() == before.move_history.size() + 1, what);
    const UndoEntry& top = after.move_history.back();
    FUZZ_CHECK(top.prev_flags == before.flags && top.changed_mask == expected.mask, what);
    const std::size_t base = before.bitboard_history.size();
    FUZZ_CHECK(after.bitboard_history.size() == base + top.saved_count, what);
    std::size_t i = base;
    for (Bitboard m = top.changed_mask; m;) {
        FUZZ_CHECK(after.bitboard_history[i++] == before.bitboards[pop_lsb(m)], what);
    }
    for (std::size_t k = 0; k < base; ++k) {
        FUZZ_CHECK(after.bitboard_history[k] == before.bitboard_history[k], what);
    }
    check_history(after);
}

// What push_text must do with `text`: the literal reader's move, or its error, or the errors
// push_text raises itself (an empty from square, a pawn sent to the last rank unpromoted).
std::string expected_text_push(const Board& board, std::string_view text, ChessMove& move) {
    return outcome([&] {
        move = model::parse_move(text);
        const unsigned mover = board.piece_on(move.from());
        if (mover == PIECE_COUNT) throw ChessError::absent();
        const unsigned to_rank = rank_of(move.to());
        if ((mover == WHITE_PAWN || mover == BLACK_PAWN) && (to_rank == 0 || to_rank == 7) &&
            move.special() < SPECIAL_PROMOTE_KNIGHT) {
            throw ChessError(ChessError::Kind::invalid_move, "Missing promotion piece");
        }
    });
}

// The mirror image written out: ranks reversed by bytes, colours exchanged, and the flags'
// side, rights and en-passant ranges with them; unused flag bits kept.
Board literal_reflection(const Board& board) {
    Board out;
    for (unsigned piece = 0; piece < PIECE_COUNT; ++piece) {
        const Bitboard b = board.bitboards[(piece + KINDS_PER_SIDE) % PIECE_COUNT];
        for (unsigned rank = 0; rank < 8; ++rank) {
            out.bitboards[piece] |= ((b >> (8 * rank)) & 0xFF) << (8 * (7 - rank));
        }
    }
    const Flags f = board.flags;
    out.flags = (f & ~USED_FLAGS) | (~f & WHITE_TO_MOVE) | ((f & CASTLE_WK) << 2) |
                ((f & CASTLE_WQ) << 2) | ((f & CASTLE_BK) >> 2) | ((f & CASTLE_BQ) >> 2);
    for (unsigned file = 0; file < 8; ++file) {
        if (f >> (EP_WHITE_SHIFT + file) & 1) out.flags |= Flags{1} << (EP_BLACK_SHIFT + file);
        if (f >> (EP_BLACK_SHIFT + file) & 1) out.flags |= Flags{1} << (EP_WHITE_SHIFT + file);
    }
    return out;
}

void run(Input& in) {
    Board board;
    if (!board_from_input(in, board)) return;
    const Flags unused = board.flags & ~USED_FLAGS;
    std::vector<Board> before;  // the record before each push still on the history
    for (unsigned step = 0; step < MAX_OPERATIONS && !in.empty(); ++step) {
        const unsigned op = in.byte() % 6;
        const Board saved = board;
        ChessMove move;
        std::string error, want;
        if (op <= 1) {  // a generated legal move, the king of the mover safe after it
            ChessMove moves[MAX_CANDIDATES];
            std::size_t n = 0;
            outcome([&] { n = generator().legal_moves(board, moves); });
            FUZZ_CHECK(same_record(board, saved), "listing changed " + describe(saved));
            const unsigned choice = in.byte();
            if (n == 0) continue;
            move = moves[choice % n];
            board.push_move(move);
            const bool white_moved = !board.white_to_move();
            const Bitboard king = board.bitboards[white_moved ? WHITE_KING : BLACK_KING];
            FUZZ_CHECK(
                king && !generator().square_in_check(board, lsb(king), white_moved),
                "legal move " + move.text() + " leaves the king attacked on " + describe(saved));
        } else if (op == 2) {  // any move value: from, to and special code
            move = ChessMove(static_cast<std::uint16_t>(in.word(2)));
            test::Literal ignored;
            want = test::literal_push(board, move, ignored)
                       ? ""
                       : outcome([] { throw ChessError::absent(); });
            error = outcome([&] { board.push_move(move); });
            FUZZ_CHECK(error == want, "push_move(" + std::to_string(move.encoded) + "): " + error +
                                          " on " + describe(saved));
        } else if (op == 3) {  // any text of up to seven bytes
            const std::string_view text = in.text(in.byte() % 8);
            want = expected_text_push(board, text, move);
            error = outcome([&] { board.push_text(text); });
            FUZZ_CHECK(error == want, "push_text(" + std::string(text) + "): " + error +
                                          " against " + want + " on " + describe(saved));
        } else if (op == 4) {
            want = before.empty() ? outcome([] { throw ChessError::absent(); }) : "";
            error = outcome([&] { board.pop_move(); });
            FUZZ_CHECK(error == want, "pop: " + error + " on " + describe(saved));
            if (error.empty()) {
                FUZZ_CHECK(same_record(board, before.back()),
                           "pop gave " + describe(board) + " for " + describe(before.back()));
                before.pop_back();
            }
        } else {
            board.reflect();
            const Board mirror = literal_reflection(saved);
            FUZZ_CHECK(same_record(board, mirror), "reflect of " + describe(saved));
            before.clear();
        }
        if (op <= 3) {
            if (error.empty()) {
                check_pushed(saved, board, move);
                before.push_back(saved);
            } else {
                FUZZ_CHECK(same_record(board, saved), "failed push changed " + describe(saved));
            }
        }
        FUZZ_CHECK((board.flags & ~USED_FLAGS) == unused, describe(board));
        const std::string written = model::write_fen(board);
        for (const std::string& text : fen_by_each_writer(board)) {
            FUZZ_CHECK(text == written, text + " against " + written + ": " + describe(board));
        }
    }
    // Everything taken back in turn gives each earlier record again.
    while (!before.empty()) {
        board.pop_move();
        FUZZ_CHECK(same_record(board, before.back()), "unwinding gave " + describe(board));
        before.pop_back();
    }
}

}  // namespace

}  // namespace zelto::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelto::fuzz::Input in(data, size);
    zelto::fuzz::run(in);
    return 0;
}
