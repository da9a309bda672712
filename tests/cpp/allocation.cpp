// Out of memory in the core. core_tests replaces operator new with one that, once armed, lets
// a given number of allocations through and fails every later one. Each call below runs on a
// copy of its board with the allocations failing after the first n, for n = 0, 1, ... until a
// run gets through: every run before must fail with std::bad_alloc and leave the board exactly
// as it was, and the one that gets through must end as the call does with memory to spare.
#include <cstdlib>
#include <exception>
#include <new>

#include "allocations.hpp"
#include "check.hpp"

namespace zelto::test {

long allowed_allocations = -1;
std::atomic<long> allocations_made{0};

}  // namespace zelto::test

// The test program's one operator new: counted, and failing once armed.
void* operator new(std::size_t size) {
    using zelto::test::allowed_allocations;
    ++zelto::test::allocations_made;
    if (allowed_allocations == 0) throw std::bad_alloc();
    if (allowed_allocations > 0) --allowed_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zelto::test {

namespace {

// How call() ends with `allowed` allocations let through; nothing is allocated while armed.
template <typename Call>
std::string outcome_with(long allowed, Call&& call) {
    std::exception_ptr error;
    allowed_allocations = allowed;
    try {
        call();
    } catch (...) {
        error = std::current_exception();
    }
    allowed_allocations = -1;
    return error ? outcome_of([&] { std::rethrow_exception(error); }) : std::string();
}

// The sweep described above, each run on a board made by make() (a copy would not do: it has
// no room to spare); returns how many runs ran out of memory.
template <typename Make, typename Call>
long sweep(const std::string& what, Make make, Call call) {
    const std::string out_of_memory = outcome_of([] { throw std::bad_alloc(); });
    const Board board = make();
    Board expected = make();
    const std::string wanted = outcome_of([&] { call(expected); });
    for (long allowed = 0; allowed < 1000; ++allowed) {
        Board subject = make();
        const std::string got = outcome_with(allowed, [&] { call(subject); });
        if (got == out_of_memory) {
            CHECK_MSG(same_board(subject, board),
                      what + ": changed after " + std::to_string(allowed) + " allocations");
            continue;
        }
        CHECK_MSG(got == wanted && same_board(subject, expected),
                  what + ": " + got + " against " + wanted);
        return allowed;
    }
    CHECK_MSG(false, what + ": never got through");
    return 0;
}

// `fen` with the knight on g1 moved out and back, and then `last` if given, until the history
// has room for `room` more moves: with none, the next push must make room first.
Board with_room(const char* fen, std::size_t room, const char* last = nullptr) {
    Board b = board_of(fen);
    const std::size_t shuffles = 16 - room - (last ? 1 : 0);
    for (std::size_t i = 0; i < shuffles; ++i) b.push_text(i % 2 ? "f3g1" : "g1f3");
    if (last) b.push_text(last);
    CHECK(b.move_history.room() == room);
    return b;
}

void test_board_calls(const MoveGenerator& g) {
    auto start = [] { return board_of(START_FEN); };
    auto full = [] { return with_room(START_FEN, 0); };
    auto push = [](const char* text) { return [=](Board& b) { b.push_text(text); }; };
    long failures = 0;
    failures += sweep("usual push", full, push("e2e4"));
    failures += sweep(
        "castling", [] { return with_room("r3k2r/8/8/8/8/8/8/RN2K1NR w KQkq -", 0); },
        [](Board& b) { b.push_move(ChessMove::make(4, 6, SPECIAL_CASTLE)); });
    failures += sweep(
        "promotion", [] { return with_room("6nk/P7/8/8/8/8/8/K5N1 w - -", 0); }, push("a7a8q"));
    for (const char* text : {"e2e", "e2e4k", "i2e4", "\xC5\xA1\xC5\xA1", "e3e4", "e2e4qq"}) {
        failures += sweep(std::string("push_text ") + text, full, push(text));
    }
    failures += sweep(
        "missing promotion", [] { return board_of("7k/P7/8/8/8/8/8/7K w - -"); }, push("a7a8"));
    failures += sweep("pop of nothing", start, [](Board& b) { b.pop_move(); });
    failures += sweep("copy", full, [](Board& b) { [[maybe_unused]] Board copy = b; });
    for (const char* fen : {START_FEN, "8/8/8/8/8/8/8/8 x - -", "8 w X -", "8 w", "X", ""}) {
        failures += sweep(std::string("from_fen ") + fen, start,
                          [=](Board& b) { b = Board::from_fen(fen); });
        failures += sweep(std::string("pieces_from_fen ") + fen, start,
                          [=](Board& b) { b.bitboards = Board::pieces_from_fen(fen); });
    }
    // Listing makes and takes back en-passant captures, and every candidate of a malformed
    // position: with the history full, the first of them needs more room.
    ChessMove moves[MAX_CANDIDATES];
    auto en_passant = [] {
        return with_room("rnbqkbnr/ppp1pppp/8/8/3p4/8/PPPPPPPP/RNBQKBNR b KQkq -", 0, "e2e4");
    };
    auto two_kings = [] {
        Board b = with_room(START_FEN, 0);
        b.bitboards[b.white_to_move() ? WHITE_KING : BLACK_KING] |= square_bit(28);
        return b;
    };
    auto no_king = [] { return board_of("8/8/8/8/8/8/8/R6k w - -"); };
    const Isa best = MoveGenerator::listing_isa();
    for (Isa isa : ISAS) {
        if (!MoveGenerator::select_listing_isa(isa)) continue;
        for (const auto& [name, make] :
             {std::pair<const char*, Board (*)()>{"en passant", en_passant},
              {"two kings", two_kings},
              {"no king", no_king}}) {
            const std::string what = std::string(name) + ", " + isa_name(isa);
            failures +=
                sweep("legal_moves, " + what, make, [&](Board& x) { g.legal_moves(x, moves); });
            failures += sweep("count_legal_moves, " + what, make,
                              [&](Board& x) { g.count_legal_moves(x); });
        }
    }
    MoveGenerator::select_listing_isa(best);
    // A perft with room for one more move grows the history one ply down, and must give the
    // board back.
    auto room_for_one = [] { return with_room(START_FEN, 1); };
    failures += sweep("perft", room_for_one, [&](Board& b) { g.perft(b, 3); });
    failures += sweep("listing_perft", room_for_one, [&](Board& b) { g.listing_perft(b, 3); });
    CHECK(failures > 30);
}

void test_move_text() {
    auto start = [] { return board_of(START_FEN); };
    long failures = sweep("text of code 8", start, [](Board&) { ChessMove(0x8000).text(); });
    failures += sweep("new_move", start, [](Board&) { ChessMove::new_move(64, 0, 0); });
    CHECK(failures >= 2);
    CHECK_EQ(outcome_with(0, [] { CHECK(ChessMove(0x070C).text() == "e2e4"); }), std::string());
}

// Room made ahead is kept: asking for no more than the capacity allocates nothing.
template <typename T>
void test_reserve_keeps_room() {
    Stack<T> stack;
    stack.reserve(8);
    const T* storage = stack.begin();
    CHECK_EQ(outcome_with(0,
                          [&] {
                              stack.reserve(8);
                              stack.reserve(3);
                          }),
             std::string());
    CHECK(stack.capacity() == 8 && stack.begin() == storage);
}

}  // namespace

void run_allocation(const MoveGenerator& g) {
    test_board_calls(g);
    test_move_text();
    test_reserve_keeps_room<Bitboard>();
    test_reserve_keeps_room<UndoEntry>();
}

}  // namespace zelto::test
