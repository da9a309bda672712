// Tests of the chess core without Python. Prints one line per failure (the first 60) and ends
// with "N passed, M failed".
#include "check.hpp"

int main() {
    using namespace zelto::test;
    const zelto::MoveGenerator generator;
    group("magic tables", [&] { run_magic_tables(generator); });
    group("chess move", [&] { run_chess_move(); });
    group("square_in_check", [&] { run_square_in_check(generator); });
    group("move lists", [&] { run_move_lists(generator); });
    group("make and unmake", [&] { run_make_move(); });
    group("FEN writers", [&] { run_fen_write(); });
    group("out of memory", [&] { run_allocation(generator); });
    group("game", [&] { run_game(generator); });
    group("vector environments", [&] { run_vector_env(generator); });
    group("thread pool", [&] { run_thread_pool(); });
    group("threaded environments", [&] { run_threaded_env(generator); });
    group("san", [&] { run_san(generator); });
    group("pgn", [&] { run_pgn(generator); });
    group("search", [&] { run_search(generator); });
    // The listing functions exist once per instruction set; each copy the processor can run
    // goes through the differential, the best one last, as it stays selected.
    const zelto::Isa best = zelto::MoveGenerator::listing_isa();
    for (zelto::Isa isa : zelto::ISAS) {
        if (isa == best || !zelto::MoveGenerator::select_listing_isa(isa)) continue;
        std::printf("listing copy %s:\n", zelto::isa_name(isa));
        group("differential", [&] { run_differential(generator); });
    }
    zelto::MoveGenerator::select_listing_isa(best);
    std::printf("listing copy in use, %s:\n", zelto::isa_name(best));
    group("differential", [&] { run_differential(generator); });
    std::printf("%ld passed, %ld failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
