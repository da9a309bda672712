// Fuzz target: a Game from FEN text, then pushes (listed moves, raw move texts, actions), pops
// and questions in any order, each answer checked against the rules read literally.
//
// The input is a FEN up to a newline (or, on an odd first byte, one of a few start positions),
// then one step a byte. After every step: the game's legal moves are the literal filter's
// (every candidate made, tested and taken back), its check answer is the attack test's, its
// repetition count a recount over the positions since the last irreversible move, its actions
// name its moves both ways, and the halfmove clock counts the plies since a capture or a
// pawn move. A refused text or action leaves the game as it was. At the end every move is
// taken back and the game is the one it started as.
#include "game/game.hpp"

#include <string>
#include <vector>

#include "game/actions.hpp"
#include "harness.hpp"

namespace {

using namespace zelto;

using fuzz::generator;

const char* const STARTS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "7k/5p1p/5P1P/8/8/5p1p/5P1P/7K w - - 96 1",
    "n1n4k/1P6/8/8/8/8/6p1/K4N1N b - - 0 1",
};

// The key of a position read literally: the en-passant file only when a legal move takes
// en passant.
PositionKey literal_key(Board board, const std::vector<ChessMove>& legal) {
    PositionKey key{board.bitboards, board.flags & (WHITE_TO_MOVE | CASTLE_MASK)};
    for (ChessMove m : legal) {
        if (m.special() == SPECIAL_EN_PASSANT) key.flags |= board.flags & EP_MASK;
    }
    return key;
}

std::vector<ChessMove> literal_moves(Board board) {
    ChessMove moves[MAX_CANDIDATES];
    const std::size_t count = generator().candidate_moves(board, moves);
    const std::size_t kept = generator().filter_by_making(board, moves, count);
    return {moves, moves + kept};
}

// The positions of the game so far, for the recount: the board after each ply, and whether
// the move that led there could be undone.
struct Played {
    Board board;
    PositionKey key;
    bool irreversible;
    unsigned clock;
};

void check_game(Game& game, const std::vector<Played>& played) {
    const Board& board = game.board();
    const std::vector<ChessMove> legal = literal_moves(board);
    const std::vector<ChessMove> listed(game.legal_moves(),
                                        game.legal_moves() + game.legal_move_count());
    FUZZ_CHECK(listed == legal, game.fen());
    const Colour us = board.side_to_move();
    FUZZ_CHECK(game.is_check() == generator().square_in_check(
                                      board, lsb(board.bitboards[piece(us, KING)]), us == WHITE),
               game.fen());
    FUZZ_CHECK(game.key() == played.back().key, game.fen());
    FUZZ_CHECK(game.halfmove_clock() == played.back().clock, game.fen());
    unsigned repetitions = 0;
    for (std::size_t i = played.size() - 1; i > 0 && !played[i].irreversible; --i) {
        repetitions += played[i - 1].key == played.back().key;
    }
    FUZZ_CHECK(game.repetitions() == repetitions, game.fen());
    std::uint32_t actions[MAX_CANDIDATES];
    sorted_actions(listed.data(), listed.size(), us, actions);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        ChessMove decoded{0}, found{0};
        FUZZ_CHECK(move_of_action(action_of(listed[i], us), us, board.bitboards[piece(us, PAWN)],
                                  decoded) &&
                       game.find_legal(decoded, found) && found == listed[i],
                   listed[i].text());
        FUZZ_CHECK(i == 0 || actions[i - 1] < actions[i], game.fen());
    }
    // The rules' answers come back without a fault whatever the position.
    fuzz::outcome([&] { game.outcome(true); });
}

void push(Game& game, std::vector<Played>& played, ChessMove move) {
    const Board before = game.board();
    const bool zeroing = before.piece_on(move.to()) != detail::NO_PIECE ||
                         move.special() == SPECIAL_EN_PASSANT ||
                         before.piece_on(move.from()) == piece(before.side_to_move(), PAWN);
    const bool had_en_passant = (played.back().key.flags & EP_MASK) != 0;
    game.push(move);
    const Board& after = game.board();
    const bool rights = ((after.flags ^ before.flags) & CASTLE_MASK) != 0;
    played.push_back({after, literal_key(after, literal_moves(after)),
                      zeroing || rights || had_en_passant, zeroing ? 0 : played.back().clock + 1});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t first = in.byte();
    std::string fen = first & 1 ? STARTS[(first >> 1) % 4] : std::string(in.text_until('\n'));
    Game game(generator());
    if (fuzz::outcome([&] { game = Game::from_fen(generator(), fen); }) != "") return 0;
    const std::string root = game.fen();
    std::vector<Played> played{{game.board(),
                                literal_key(game.board(), literal_moves(game.board())), true,
                                game.halfmove_clock()}};
    check_game(game, played);
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const std::uint8_t op = in.byte();
        const std::size_t count = game.legal_move_count();
        switch (op % 4) {
            case 0:
            case 1:
                if (count) push(game, played, game.legal_moves()[in.byte() % count]);
                break;
            case 2: {
                // A raw text, or an action, which must be found exactly when legal.
                const std::string before = game.fen();
                ChessMove move{0};
                bool found;
                if (op & 4) {
                    found = game.find_legal(in.text(5), move);
                } else {
                    const unsigned action = static_cast<unsigned>(in.word(2)) % 5000;
                    const Colour us = game.side_to_move();
                    ChessMove decoded{0};
                    found = move_of_action(action, us, game.board().bitboards[piece(us, PAWN)],
                                           decoded) &&
                            game.find_legal(decoded, move);
                    FUZZ_CHECK(!found || action_of(move, us) == action, before);
                }
                FUZZ_CHECK(game.fen() == before, before);
                if (found) push(game, played, move);
                break;
            }
            default:
                if (game.ply_count() > 0) {
                    game.pop();
                    played.pop_back();
                } else {
                    FUZZ_CHECK(fuzz::outcome([&] { game.pop(); }) ==
                                   "argument: pop() with no move to take back",
                               game.fen());
                }
        }
        check_game(game, played);
    }
    while (game.ply_count() > 0) game.pop();
    FUZZ_CHECK(game.fen() == root, root);
    return 0;
}
