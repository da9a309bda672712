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
    // The listing functions exist once per instruction set; each copy the processor can run
    // goes through the differential, the best one last, as it stays selected.
    const zelto::Isa best = zelto::MoveGenerator::listing_isa();
    for (zelto::Isa isa : {zelto::Isa::portable, zelto::Isa::popcnt, zelto::Isa::v3}) {
        static const char* const names[] = {"portable", "popcnt", "x86-64-v3"};
        const char* name = names[static_cast<int>(isa)];
        if (isa == best || !zelto::MoveGenerator::select_listing_isa(isa)) continue;
        std::printf("listing copy %s:\n", name);
        group("differential", [&] { run_differential(generator); });
    }
    zelto::MoveGenerator::select_listing_isa(best);
    std::printf("listing copy in use:\n");
    group("differential", [&] { run_differential(generator); });
    std::printf("%ld passed, %ld failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
