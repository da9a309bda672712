// The legal move list: candidates in five blocks, then the legality filter.
#include "movegen/legality.hpp"
#include "movegen/pawns.hpp"
#include "movegen/sliders.hpp"
#include "movegen/steps.hpp"

#if ZELTO_X86_KERNELS
#include <cpuid.h>
#endif

namespace zelto {

namespace {

// The five blocks back to back: king steps and castling, knights, pawns, rook-line sliders,
// bishop-line sliders.
template <Colour Us, Isa I, typename Policy>
ZELTO_INLINE std::size_t generate(const MoveGenerator& generator, const Board& board,
                                  Bitboard own_pieces, Bitboard opponent_pieces,
                                  const Policy& policy, ChessMove* out) {
    constexpr unsigned own = offset(Us);
    const Bitboard occupancy = own_pieces | opponent_pieces;
    const Bitboard* b = board.bitboards.data() + own;
    auto allowed = [&](unsigned s) { return policy.allowed(s); };
    auto king_allowed = [&](unsigned s) {
        return policy.king_allowed(s, KING_TARGETS[s] & ~own_pieces);
    };

    std::size_t n = get_k_moves<I>(b[KING], own_pieces, KING_STEPS, king_allowed, out);
    // In double check only the king moves.
    if (!policy.evasions()) return n;
    n += generator.castle_moves<Us>(board, b[KING], occupancy, policy, out + n);
    n += get_k_moves<I>(b[KNIGHT], own_pieces, KNIGHT_STEPS, allowed, out + n);
    n += pawn_moves<Us, I>(b[PAWN], own_pieces, opponent_pieces, board.flags, policy, out + n);
    // Out of check a slider's allowed squares are the board or its pin line.
    const bool whole_rays = policy.evasions() == ~Bitboard{0};
    n += generator.magic_moves<I>(board, own, own_pieces, opponent_pieces, ROOK_KIND, allowed,
                                  whole_rays, out + n);
    n += generator.magic_moves<I>(board, own, own_pieces, opponent_pieces, BISHOP_KIND, allowed,
                                  whole_rays, out + n);
    return n;
}

// How many moves generate() would list, without listing the steps and slides one by one.
template <Colour Us, typename Policy>
ZELTO_INLINE std::size_t count(const MoveGenerator& generator, const Board& board,
                               Bitboard own_pieces, Bitboard opponent_pieces,
                               const Policy& policy) {
    constexpr unsigned own = offset(Us);
    const Bitboard occupancy = own_pieces | opponent_pieces;
    const Bitboard* b = board.bitboards.data() + own;
    auto bits = [](Bitboard x) { return static_cast<std::size_t>(std::popcount(x)); };

    std::size_t n = 0;
    for (Bitboard k = b[KING]; k;) {
        const unsigned s = pop_lsb(k);
        n += bits(policy.king_allowed(s, KING_TARGETS[s] & ~own_pieces));
    }
    if (!policy.evasions()) return n;
    ChessMove castling[2];
    n += generator.castle_moves<Us>(board, b[KING], occupancy, policy, castling);
    n += count_pawn_moves<Us>(b[PAWN], own_pieces, opponent_pieces, board.flags, policy);
    for (Bitboard k = b[KNIGHT]; k;) {
        const unsigned s = pop_lsb(k);
        n += bits(KNIGHT_TARGETS[s] & ~own_pieces & policy.allowed(s));
    }
    for (Bitboard r = b[ROOK] | b[QUEEN]; r;) {
        const unsigned s = pop_lsb(r);
        n += bits(generator.slider_attacks(ROOK_KIND, s, occupancy) & ~own_pieces &
                  policy.allowed(s));
    }
    for (Bitboard r = b[BISHOP] | b[QUEEN]; r;) {
        const unsigned s = pop_lsb(r);
        n += bits(generator.slider_attacks(BISHOP_KIND, s, occupancy) & ~own_pieces &
                  policy.allowed(s));
    }
    return n;
}

// The legal moves of a well-formed position, for one side to move.
template <Colour Us, Isa I>
ZELTO_INLINE std::size_t legal_moves_of(const MoveGenerator& generator, Board& board,
                                        Bitboard own_pieces, Bitboard opponent_pieces,
                                        ChessMove* out) {
    const PinPolicy<Us> policy(generator, board, own_pieces, opponent_pieces);
    return generate<Us, I>(generator, board, own_pieces, opponent_pieces, policy, out);
}

template <Colour Us>
ZELTO_INLINE std::size_t count_legal_moves_of(const MoveGenerator& generator, Board& board,
                                              Bitboard own_pieces, Bitboard opponent_pieces) {
    const PinPolicy<Us> policy(generator, board, own_pieces, opponent_pieces);
    return count<Us>(generator, board, own_pieces, opponent_pieces, policy);
}

// The move list of a malformed position: every candidate made, tested and taken back. Kept
// out of the listing functions, which it would otherwise swell with a second generator.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
std::size_t literal_moves(const MoveGenerator& generator, Board& board, ChessMove* out) {
    return generator.filter_by_making(board, out, generator.candidate_moves(board, out));
}

#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
std::size_t literal_count(const MoveGenerator& generator, Board& board) {
    ChessMove moves[MAX_CANDIDATES];
    return literal_moves(generator, board, moves);
}

}  // namespace

std::size_t MoveGenerator::candidate_moves(const Board& board, ChessMove* out) const {
    const EveryCandidate policy(*this, board);
    const Bitboard white = board.side_pieces(WHITE_OFFSET), black = board.side_pieces(BLACK_OFFSET);
    return board.white_to_move()
               ? generate<WHITE, Isa::portable>(*this, board, white, black, policy, out)
               : generate<BLACK, Isa::portable>(*this, board, black, white, policy, out);
}

std::size_t MoveGenerator::filter_by_making(Board& board, ChessMove* moves,
                                            std::size_t count) const {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ChessMove move = moves[i];
        board.push_move(move);
        const bool white_moved = !board.white_to_move();
        const Bitboard king = board.bitboards[white_moved ? WHITE_KING : BLACK_KING];
        bool attacked;
        try {
            attacked = square_in_check(board, king ? lsb(king) : NO_SQUARE, white_moved ? 1 : 0);
        } catch (...) {
            board.pop_move();
            throw;
        }
        board.pop_move();
        if (!attacked) moves[kept++] = move;
    }
    return kept;
}

namespace {

template <Isa I>
ZELTO_INLINE std::size_t listing(const MoveGenerator& generator, Board& board, ChessMove* out) {
    MoveGenerator::Sides sides;
    if (MoveGenerator::well_formed<I>(board, sides)) {
        return board.white_to_move()
                   ? legal_moves_of<WHITE, I>(generator, board, sides.white, sides.black, out)
                   : legal_moves_of<BLACK, I>(generator, board, sides.black, sides.white, out);
    }
    return literal_moves(generator, board, out);
}

ZELTO_INLINE std::size_t counting(const MoveGenerator& generator, Board& board) {
    MoveGenerator::Sides sides;
    if (MoveGenerator::well_formed(board, sides)) {
        return board.white_to_move()
                   ? count_legal_moves_of<WHITE>(generator, board, sides.white, sides.black)
                   : count_legal_moves_of<BLACK>(generator, board, sides.black, sides.white);
    }
    return literal_count(generator, board);
}

// One copy of each per instruction set, everything they call compiled into them. Counting
// uses no kernel, so the gather copy counts with the plain v3 one.
#define ZELTO_LIST_COPY(NAME, TARGET, ISA)                                                  \
    TARGET __attribute__((flatten)) std::size_t list_##NAME(const MoveGenerator& generator, \
                                                            Board& board, ChessMove* out) { \
        return listing<ISA>(generator, board, out);                                         \
    }
#define ZELTO_COUNT_COPY(NAME, TARGET)                                                       \
    TARGET __attribute__((flatten)) std::size_t count_##NAME(const MoveGenerator& generator, \
                                                             Board& board) {                 \
        return counting(generator, board);                                                   \
    }

ZELTO_LIST_COPY(portable, , Isa::portable)
ZELTO_COUNT_COPY(portable, )
#if ZELTO_X86_KERNELS
ZELTO_LIST_COPY(popcnt, ZELTO_TARGET_POPCNT, Isa::popcnt)
ZELTO_COUNT_COPY(popcnt, ZELTO_TARGET_POPCNT)
ZELTO_LIST_COPY(v3, ZELTO_TARGET_V3, Isa::v3)
ZELTO_COUNT_COPY(v3, ZELTO_TARGET_V3)
ZELTO_LIST_COPY(v3_gather, ZELTO_TARGET_V3, Isa::v3_gather)
#endif

struct Listing {
    Isa isa;
    std::size_t (*list)(const MoveGenerator&, Board&, ChessMove*);
    std::size_t (*count)(const MoveGenerator&, Board&);
};

#if ZELTO_X86_KERNELS
// Intel's processors with BMI2 gather and scatter bits in a few cycles, as do AMD's from
// family 19h (Zen 3) on; AMD's earlier ones (and others) take tens of cycles.
bool fast_bit_gather() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return false;
    const bool intel = ebx == 0x756e6547 && edx == 0x49656e69 && ecx == 0x6c65746e;  // GenuineIntel
    const bool amd = ebx == 0x68747541 && edx == 0x69746e65 && ecx == 0x444d4163;    // AuthenticAMD
    if (intel) return true;
    if (!amd || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const unsigned family = ((eax >> 8) & 0xF) + ((eax >> 20) & 0xFF);
    return family >= 0x19;
}

// The processor has every instruction of x86-64-v3, and the system saves the AVX registers.
bool has_x86_64_v3() {
#if defined(__clang__)
    // Clang's builtin does not know the level by name: its features are tested one by one,
    // those the builtin names through it (its AVX test includes the system's support) and the
    // others from cpuid.
    const bool named = __builtin_cpu_supports("sse3") && __builtin_cpu_supports("ssse3") &&
                       __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2") &&
                       __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("avx") &&
                       __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                       __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
    unsigned eax, ebx, ecx, edx;
    if (!named || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned LEAF_1 = bit_CMPXCHG16B | bit_MOVBE | bit_F16C;
    if ((ecx & LEAF_1) != LEAF_1 || !__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned EXTENDED = bit_LAHF_LM | bit_LZCNT;
    return (ecx & EXTENDED) == EXTENDED;
#else
    return __builtin_cpu_supports("x86-64-v3");
#endif
}
#endif

// The processor has the instructions of the copy for `isa`. The gather copy runs wherever
// x86-64-v3 does, slowly where the gather is microcoded: best_listing() picks it only where
// the gather is fast, and tests still run it everywhere.
bool supported(Isa isa) {
#if ZELTO_X86_KERNELS
    __builtin_cpu_init();
    if (isa == Isa::v3 || isa == Isa::v3_gather) return has_x86_64_v3();
    if (isa == Isa::popcnt) return __builtin_cpu_supports("popcnt");
#endif
    return isa == Isa::portable;
}

Listing listing_for(Isa isa) {
    switch (isa) {
#if ZELTO_X86_KERNELS
        case Isa::v3_gather: return {isa, list_v3_gather, count_v3};
        case Isa::v3: return {isa, list_v3, count_v3};
        case Isa::popcnt: return {isa, list_popcnt, count_popcnt};
#endif
        default: return {Isa::portable, list_portable, count_portable};
    }
}

Listing best_listing() {
#if ZELTO_X86_KERNELS
    if (supported(Isa::v3_gather) && fast_bit_gather()) return listing_for(Isa::v3_gather);
#endif
    for (Isa isa : {Isa::v3, Isa::popcnt}) {
        if (supported(isa)) return listing_for(isa);
    }
    return listing_for(Isa::portable);
}

Listing active = best_listing();

}  // namespace

std::size_t MoveGenerator::legal_moves(Board& board, ChessMove* out) const {
    return active.list(*this, board, out);
}

std::size_t MoveGenerator::count_legal_moves(Board& board) const {
    return active.count(*this, board);
}

Isa MoveGenerator::listing_isa() { return active.isa; }

bool MoveGenerator::select_listing_isa(Isa isa) {
    if (!supported(isa)) return false;
    active = listing_for(isa);
    return true;
}

}  // namespace zelto
