// Fuzz target: the legal move list of every position the input reaches, in every listing copy
// the processor runs, against the literal filter.
//
// The input gives a position (FEN text or raw bitboards and flags, malformed boards included:
// squares with two pieces, no king or several, any flags), then up to MAX_STEPS steps that
// push one of its legal moves, push any 16-bit move value, or pop. On each position reached,
// each copy's legal_moves() must list what filter_by_making() keeps of candidate_moves(), in
// the same order, or fail with the same error; count_legal_moves() must count as many or fail
// alike; each call must leave the record exactly as it was; candidate_moves() must list the
// literal candidates of literal_rules.hpp, each a move the Python layer has a text for.
#include <vector>

#include "harness.hpp"
#include "literal_rules.hpp"

namespace zelto::fuzz {

namespace {

constexpr unsigned MAX_STEPS = 8;

struct Listed {
    std::vector<std::uint16_t> moves;
    std::string error;
};

std::string show(const std::vector<std::uint16_t>& moves) {
    std::string out;
    for (std::uint16_t m : moves) {
        out += ' ';
        out += std::to_string(m);
    }
    return out;
}

Listed literal_list(Board& board) {
    Listed out;
    ChessMove moves[MAX_CANDIDATES];
    out.error = outcome([&] {
        const std::size_t n = generator().candidate_moves(board, moves);
        const std::size_t kept = generator().filter_by_making(board, moves, n);
        for (std::size_t i = 0; i < kept; ++i) out.moves.push_back(moves[i].encoded);
    });
    return out;
}

// Checks every copy on `board` and returns the literal list's moves.
std::vector<std::uint16_t> check_position(Board& board) {
    const Board before = board;
    const std::string where = describe(before);
    ChessMove moves[MAX_CANDIDATES];
    const std::size_t n = generator().candidate_moves(board, moves);
    std::vector<std::uint16_t> candidates(n);
    for (std::size_t i = 0; i < n; ++i) candidates[i] = moves[i].encoded;
    const std::vector<std::uint16_t> literal = test::LiteralCandidates(generator(), board).moves();
    FUZZ_CHECK(candidates == literal,
               "candidates" + show(candidates) + " against" + show(literal) + " on " + where);
    const Listed expected = literal_list(board);
    FUZZ_CHECK(same_record(board, before), "the literal filter changed " + where);
    // The Python layer keeps a text for every move listed: codes up to 7, and promotions only
    // from the mover's seventh rank to its last.
    const unsigned seventh = board.white_to_move() ? 6 : 1, last = board.white_to_move() ? 7 : 0;
    for (std::uint16_t m : candidates) {
        const ChessMove move(m);
        FUZZ_CHECK(move.special() <= SPECIAL_PROMOTE_QUEEN &&
                       (move.special() < SPECIAL_PROMOTE_KNIGHT ||
                        (rank_of(move.from()) == seventh && rank_of(move.to()) == last)),
                   "move " + std::to_string(m) + " has no text on " + where);
    }

    const Isa best = MoveGenerator::listing_isa();
    for (Isa isa : ISAS) {
        if (!MoveGenerator::select_listing_isa(isa)) continue;
        const std::string copy = std::string(isa_name(isa)) + " on " + where;
        Listed listed;
        listed.error = outcome([&] {
            const std::size_t count = generator().legal_moves(board, moves);
            for (std::size_t i = 0; i < count; ++i) listed.moves.push_back(moves[i].encoded);
        });
        FUZZ_CHECK(same_record(board, before), "legal_moves changed the board: " + copy);
        FUZZ_CHECK(listed.error == expected.error && listed.moves == expected.moves,
                   "listed [" + listed.error + "]" + show(listed.moves) + " against [" +
                       expected.error + "]" + show(expected.moves) + ": " + copy);
        std::size_t counted = 0;
        const std::string count_error =
            outcome([&] { counted = generator().count_legal_moves(board); });
        FUZZ_CHECK(same_record(board, before), "count_legal_moves changed the board: " + copy);
        FUZZ_CHECK(count_error == expected.error &&
                       (!count_error.empty() || counted == expected.moves.size()),
                   "counted " + std::to_string(counted) + " [" + count_error + "]: " + copy);
    }
    MoveGenerator::select_listing_isa(best);
    return expected.moves;
}

void run(Input& in) {
    Board board;
    if (!board_from_input(in, board)) return;
    for (unsigned step = 0;; ++step) {
        const std::vector<std::uint16_t> legal = check_position(board);
        if (step == MAX_STEPS || in.empty()) return;
        const unsigned op = in.byte() % 4;
        if (op <= 1) {
            const unsigned choice = in.byte();
            if (!legal.empty()) board.push_move(ChessMove(legal[choice % legal.size()]));
        } else if (op == 2) {
            const auto move = ChessMove(static_cast<std::uint16_t>(in.word(2)));
            outcome([&] { board.push_move(move); });  // an empty from square changes nothing
        } else if (!board.move_history.empty()) {
            board.pop_move();
        }
    }
}

}  // namespace

}  // namespace zelto::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelto::fuzz::Input in(data, size);
    zelto::fuzz::run(in);
    return 0;
}
