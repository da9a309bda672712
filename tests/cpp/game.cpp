// The game layer: its bookkeeping of repetitions and the threefold claim against the rules
// read literally, the lookup of legal moves, the action encoding in both directions, and the
// material and FEN checks.
#include "game/game.hpp"

#include <algorithm>
#include <new>
#include <random>

#include "allocations.hpp"
#include "check.hpp"
#include "game/actions.hpp"

namespace zelto::test {

namespace {

// The key of a position read literally: the en-passant file only when one of the legal moves
// takes en passant.
PositionKey literal_key(const MoveGenerator& g, Board board) {
    PositionKey key{board.bitboards, board.flags & (WHITE_TO_MOVE | CASTLE_MASK)};
    ChessMove moves[MAX_CANDIDATES];
    const std::size_t n = g.legal_moves(board, moves);
    for (std::size_t i = 0; i < n; ++i) {
        if (moves[i].special() == SPECIAL_EN_PASSANT) key.flags |= board.flags & EP_MASK;
    }
    return key;
}

// A move that cannot be undone for the repetition rules: a pawn move or a capture, a move that
// gives up a castling right, or any move from a position where en passant is legal.
bool literal_irreversible(const MoveGenerator& g, const Board& before, ChessMove move) {
    const unsigned mover = before.piece_on(move.from());
    if (mover == WHITE_PAWN || mover == BLACK_PAWN) return true;
    if (before.piece_on(move.to()) != detail::NO_PIECE) return true;
    Board after = before;
    after.push_move(move);
    if ((after.flags ^ before.flags) & CASTLE_MASK) return true;
    return (literal_key(g, before).flags & EP_MASK) != 0;
}

// Earlier positions equal to the last one, back to the last irreversible move.
unsigned literal_repetitions(const MoveGenerator& g, const std::vector<Board>& positions,
                             const std::vector<ChessMove>& moves) {
    const PositionKey now = literal_key(g, positions.back());
    unsigned count = 0;
    for (std::size_t i = moves.size(); i > 0; --i) {
        if (literal_irreversible(g, positions[i - 1], moves[i - 1])) break;
        if (literal_key(g, positions[i - 1]) == now) ++count;
    }
    return count;
}

// A threefold repetition claim read literally: the position stands a third time now, or does
// after one of the legal moves.
bool literal_threefold_claim(const Game& game) {
    if (game.is_repetition(3)) return true;
    Game listed = game;
    for (std::size_t i = 0; i < listed.legal_move_count(); ++i) {
        Game next = listed;
        next.push(listed.legal_moves()[i]);
        if (next.is_repetition(3)) return true;
    }
    return false;
}

void repetitions_against_the_rules(const MoveGenerator& g) {
    // Kings that shuffle between few squares give many repetitions; the other starts mix in
    // captures, castling and en passant.
    const char* starts[] = {
        "7k/5p1p/5P1P/8/8/5p1p/5P1P/7K w - - 0 1",
        "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
        "4k3/8/8/8/8/8/4P3/4K2R w K - 0 1",
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    };
    std::mt19937 rng(7);
    long claims = 0;
    for (const char* fen : starts) {
        for (int round = 0; round < 20; ++round) {
            Game game = Game::from_fen(g, fen);
            std::vector<Board> positions{game.board()};
            std::vector<ChessMove> moves;
            for (int ply = 0; ply < 80 && game.legal_move_count() > 0; ++ply) {
                // Mostly quiet king and rook moves, so that positions come back.
                std::vector<ChessMove> quiet;
                for (std::size_t i = 0; i < game.legal_move_count(); ++i) {
                    const ChessMove m = game.legal_moves()[i];
                    if (game.board().piece_on(m.to()) == detail::NO_PIECE) quiet.push_back(m);
                }
                const bool pick_quiet = !quiet.empty() && rng() % 8 != 0;
                const ChessMove move = pick_quiet
                                           ? quiet[rng() % quiet.size()]
                                           : game.legal_moves()[rng() % game.legal_move_count()];
                game.push(move);
                moves.push_back(move);
                positions.push_back(game.board());
                CHECK_EQ(game.repetitions(), literal_repetitions(g, positions, moves));
                CHECK(game.key() == literal_key(g, game.board()));
                const bool claim = literal_threefold_claim(game);
                CHECK(game.can_claim_threefold_repetition() == claim);
                claims += claim;
            }
            // Taken back, every position answers as it did on the way forward.
            while (game.ply_count() > 0) {
                game.pop();
                positions.pop_back();
                moves.pop_back();
                CHECK_EQ(game.repetitions(), literal_repetitions(g, positions, moves));
            }
        }
    }
    CHECK(claims > 100);
}

bool same_outcome(const Outcome& a, const Outcome& b) {
    return a.termination == b.termination && a.winner == b.winner && a.decisive == b.decisive;
}

// A game that forgets the plies before its last irreversible move answers every rule, its FEN
// and its ply count as one that keeps them all; its pops reach back to that move and no
// further.
void forgetting_history_changes_no_rule(const MoveGenerator& g) {
    const char* starts[] = {
        "7k/5p1p/5P1P/8/8/5p1p/5P1P/7K w - - 0 1",
        "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
        START_FEN,
    };
    std::mt19937 rng(11);
    long forgotten_pops = 0;
    for (const char* fen : starts) {
        for (int round = 0; round < 12; ++round) {
            Game whole = Game::from_fen(g, fen);
            Game forgetting = whole;
            forgetting.keep_history(false);
            forgetting.keep_move_lists(round % 2 == 0);
            for (int ply = 0; ply < 240 && whole.legal_move_count() > 0; ++ply) {
                // Mostly moves to empty squares, so that positions come back and the clock runs.
                const std::size_t count = whole.legal_move_count();
                ChessMove move = whole.legal_moves()[rng() % count];
                for (int tries = 0;
                     tries < 4 && whole.board().piece_on(move.to()) != detail::NO_PIECE; ++tries) {
                    move = whole.legal_moves()[rng() % count];
                }
                whole.push(move);
                forgetting.push(move);
                CHECK(forgetting.fen() == whole.fen());
                CHECK_EQ(forgetting.ply_count(), whole.ply_count());
                CHECK(forgetting.key() == whole.key());
                CHECK_EQ(forgetting.repetitions(), whole.repetitions());
                CHECK(forgetting.can_claim_fifty_moves() == whole.can_claim_fifty_moves());
                CHECK(forgetting.can_claim_threefold_repetition() ==
                      whole.can_claim_threefold_repetition());
                CHECK(same_outcome(forgetting.outcome(true), whole.outcome(true)));
                CHECK(same_outcome(forgetting.outcome(false), whole.outcome(false)));
                CHECK_EQ(forgetting.legal_move_count(), whole.legal_move_count());
            }
            // Back to the last irreversible move, in step with the whole game; then no further.
            while (forgetting.ply_count() > 0) {
                ChessMove taken;
                try {
                    taken = forgetting.pop();
                } catch (const ChessError& e) {
                    CHECK(e.kind() == ChessError::Kind::invalid_argument);
                    break;
                }
                CHECK(taken == whole.pop());
                CHECK(forgetting.fen() == whole.fen());
                CHECK_EQ(forgetting.repetitions(), whole.repetitions());
            }
            CHECK(forgetting.fen() == whole.fen());
            forgotten_pops += forgetting.ply_count() > 0;
        }
    }
    CHECK(forgotten_pops > 10);
}

// Every from and to square with every promotion code, looked up among the legal moves, against
// a plain scan of them.
void lookup_against_a_scan(const MoveGenerator& g) {
    for (const PerftCase& c : perft_cases()) {
        Game game = Game::from_fen(g, c.fen);
        const ChessMove* moves = game.legal_moves();
        const std::size_t count = game.legal_move_count();
        for (unsigned squares = 0; squares < 4096; ++squares) {
            for (unsigned code : {0u, 4u, 5u, 6u, 7u}) {
                const ChessMove wanted = ChessMove::make(squares & 63, squares >> 6, code);
                bool expected = false;
                for (std::size_t i = 0; i < count; ++i) {
                    const unsigned promotion = moves[i].special() >= 4 ? moves[i].special() : 0;
                    expected |= moves[i].squares() == squares && promotion == code;
                }
                ChessMove found{0};
                const bool hit = game.find_legal(wanted, found);
                CHECK_MSG(hit == expected, c.name);
                if (hit) CHECK(found.squares() == squares);
            }
        }
    }
}

// Every legal move's action names that move again, and no two moves share an action.
void actions_both_ways(const MoveGenerator& g) {
    std::mt19937 rng(3);
    for (const PerftCase& c : perft_cases()) {
        Game game = Game::from_fen(g, c.fen);
        for (int ply = 0; ply < 60 && game.legal_move_count() > 0; ++ply) {
            const Colour side = game.side_to_move();
            const Bitboard pawns = game.board().bitboards[piece(side, PAWN)];
            std::uint32_t actions[MAX_CANDIDATES];
            sorted_actions(game.legal_moves(), game.legal_move_count(), side, actions);
            for (std::size_t i = 1; i < game.legal_move_count(); ++i) {
                CHECK(actions[i - 1] < actions[i]);
            }
            std::uint16_t in_order[MAX_CANDIDATES];
            actions_of(game.legal_moves(), game.legal_move_count(), side, in_order);
            for (std::size_t i = 0; i < game.legal_move_count(); ++i) {
                const ChessMove move = game.legal_moves()[i];
                const unsigned action = action_of(move, side);
                CHECK(action < ACTION_COUNT);
                CHECK_EQ(unsigned{in_order[i]}, action);
                ChessMove decoded{0}, found{0};
                CHECK(move_of_action(action, side, pawns, decoded));
                CHECK(game.find_legal(decoded, found) && found == move);
            }
            game.push(game.legal_moves()[rng() % game.legal_move_count()]);
        }
    }
    // Actions off the board or out of range name nothing.
    ChessMove none{0};
    CHECK(!move_of_action(ACTION_COUNT, WHITE, 0, none));
    CHECK(!move_of_action(0, WHITE, 0, none));  // a1 towards the lower left
}

void insufficient_material(const MoveGenerator& g) {
    const std::pair<const char*, bool> cases[] = {
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", true},
        {"4k3/8/8/8/8/8/8/4KN2 w - - 0 1", true},
        {"4k3/8/8/8/8/8/8/3NKN2 w - - 0 1", false},  // two knights can mate with help
        {"4k3/8/8/8/8/8/8/4KB2 w - - 0 1", true},
        {"4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", false},  // bishops on both colours
        {"4kb2/8/8/8/8/8/8/4K1B1 w - - 0 1", true},   // all bishops on light squares
        {"4k1b1/8/8/8/8/8/8/4K1B1 w - - 0 1", false},
        {"4k3/8/8/8/8/8/8/4KN1n w - - 0 1", false},  // the other knight can block its king
        {"4kn2/8/8/8/8/8/8/4KB2 w - - 0 1", false},  // so can a knight for a bishop
        {"4k3/8/8/8/8/8/7p/4K3 w - - 0 1", false},
    };
    for (const auto& [fen, expected] : cases) {
        CHECK_MSG(Game::from_fen(g, fen).is_insufficient_material() == expected, fen);
    }
}

void fen_checks(const MoveGenerator& g) {
    CHECK_EQ(outcome_of([&] { Game::from_fen(g, "4k3/8/8/8/8/8/8/4K3 w - - 0 1 2"); }),
             std::string("fen: Unexpected field after the fullmove number"));
    CHECK_EQ(outcome_of([&] { Game::from_fen(g, "4k3/8/8/8/8/8/8/4K3 x - -"); }),
             std::string("fen: Invalid side-to-move"));
    CHECK_EQ(outcome_of([&] { Game::from_fen(g, "4k3/8/8/8/8/8/8/4KX2 w - -"); }),
             std::string("fen: Invalid piece type"));
    CHECK_EQ(outcome_of([&] { Game::from_fen(g, "4k3/8/8/8/8/8/8/8 w - -"); }),
             std::string("argument: Invalid position: white has no king"));
    Game game = Game::from_fen(g, "r3k2r/8/8/8/8/8/8/4K2R w KQkq - 5 9");
    CHECK_EQ(game.fen(), std::string("r3k2r/8/8/8/8/8/8/4K2R w Kkq - 5 9"));
    CHECK_EQ(outcome_of([&] { game.pop(); }),
             std::string("argument: pop() with no move to take back"));
}

// Two moves with one action, which legal moves never have, are sorted all the same; eight
// moves at a time are encoded until one is an underpromotion, and each alike.
void actions_of_any_moves() {
    const ChessMove moves[] = {
        ChessMove::make(12, 28, SPECIAL_NONE), ChessMove::make(6, 21, SPECIAL_NONE),
        ChessMove::make(12, 28, SPECIAL_NONE), ChessMove::make(1, 16, SPECIAL_NONE)};
    std::uint32_t sorted[4];
    sorted_actions(moves, 4, WHITE, sorted);
    std::uint32_t wanted[4];
    for (unsigned i = 0; i < 4; ++i) wanted[i] = action_of(moves[i], WHITE);
    std::sort(wanted, wanted + 4);
    CHECK(std::equal(sorted, sorted + 4, wanted));
    // Twelve moves, an underpromotion at each place in turn, for both sides.
    for (Colour side : {WHITE, BLACK}) {
        for (unsigned place = 0; place <= 12; ++place) {
            ChessMove some[12];
            for (unsigned i = 0; i < 12; ++i) {
                some[i] = i == place ? ChessMove::make(49, 56, SPECIAL_PROMOTE_ROOK)
                                     : ChessMove::make(i, 40 + i, SPECIAL_NONE);
            }
            std::uint16_t out[12];
            actions_of(some, 12, side, out);
            for (unsigned i = 0; i < 12; ++i) CHECK_EQ(unsigned{out[i]}, action_of(some[i], side));
        }
    }
    CHECK_EQ(std::string(termination_name(Termination::none)), std::string(""));
    CHECK_EQ(std::string(termination_name(static_cast<Termination>(99))), std::string(""));
}

// What a game shows: its position, its moves, and what its rules answer (asked of a copy).
std::string game_state(const Game& game) {
    std::string out = game.fen();
    for (std::size_t i = 1; i <= game.ply_count(); ++i) out += " " + game.move_at(i).text();
    Game probe = game;
    out += probe.can_claim_draw() ? " claim" : " no claim";
    return out;
}

// Each call run on a game made by make() with the allocations failing after the first n, for
// n = 0, 1, ... until a run gets through: every run before must fail with std::bad_alloc and
// leave the game as it was, and the one that gets through must end as with memory to spare.
// Returns how many runs ran out of memory.
template <typename Make, typename Call>
long sweep_game(const std::string& what, Make make, Call call) {
    auto run = [&](Game& game, long allowed) {
        std::string result;
        allowed_allocations = allowed;
        try {
            result = call(game);
        } catch (const std::bad_alloc&) {
            result = "out of memory";
        }
        allowed_allocations = -1;
        return result;
    };
    Game expected = make();
    const std::string wanted = run(expected, -1);
    const std::string wanted_state = game_state(expected);
    for (long allowed = 0; allowed < 4000; ++allowed) {
        Game subject = make();
        const std::string before = game_state(subject);
        const std::string got = run(subject, allowed);
        if (got == "out of memory") {
            CHECK_MSG(game_state(subject) == before,
                      what + ": changed after " + std::to_string(allowed) + " allocations");
            continue;
        }
        CHECK_MSG(got == wanted && game_state(subject) == wanted_state,
                  what + ": " + got + " against " + wanted);
        return allowed;
    }
    CHECK_MSG(false, what + ": never got through");
    return 0;
}

void game_under_failing_allocations(const MoveGenerator& g) {
    long failures = 0;
    // The knights and kings shuffle for `plies` plies up to a clock of 99, so that every
    // fill of the histories is met: a claim of the fifty-move rule makes each quiet move and
    // lists the moves after it, a threefold claim makes the moves that may repeat.
    for (unsigned plies = 0; plies < 24; ++plies) {
        auto make = [&, plies] {
            const std::string fen =
                "4k1n1/8/8/8/8/8/8/4K1N1 w - - " + std::to_string(99 - plies) + " 60";
            Game game = Game::from_fen(g, fen);
            const char* shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
            for (unsigned i = 0; i < plies; ++i) {
                ChessMove move{0};
                CHECK(game.find_legal(shuffle[i % 4], move));
                game.push(move);
            }
            return game;
        };
        const std::string n = " after " + std::to_string(plies);
        failures += sweep_game("can_claim_draw" + n, make,
                               [](Game& x) { return std::string(x.can_claim_draw() ? "y" : "n"); });
        failures += sweep_game("outcome" + n, make, [](Game& x) {
            return std::string(termination_name(x.outcome(true).termination));
        });
        failures += sweep_game("push" + n, make, [](Game& x) {
            x.push(x.legal_moves()[0]);
            return std::string();
        });
        failures += sweep_game("fen" + n, make, [](Game& x) { return x.fen() + x.root_fen(); });
        failures += sweep_game("copy" + n, make, [](Game& x) { return Game(x).fen(); });
    }
    // A pawn's double step that black may take en passant lists black's moves to know.
    failures += sweep_game(
        "push opening en passant",
        [&] { return Game::from_fen(g, "4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1"); },
        [](Game& x) {
            ChessMove move{0};
            CHECK(x.find_legal("e2e4", move));
            x.push(move);
            return std::string();
        });
    failures += sweep_game(
        "from_fen", [&] { return Game(g); },
        [&](Game&) {
            return Game::from_fen(
                       g, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1")
                .fen();
        });
    CHECK(failures > 100);
}

}  // namespace

void run_game(const MoveGenerator& g) {
    repetitions_against_the_rules(g);
    forgetting_history_changes_no_rule(g);
    lookup_against_a_scan(g);
    actions_both_ways(g);
    insufficient_material(g);
    fen_checks(g);
    actions_of_any_moves();
    game_under_failing_allocations(g);
}

}  // namespace zelto::test
