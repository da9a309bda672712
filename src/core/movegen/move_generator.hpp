// The legal move generator: magic attack tables, the attack test and the move list.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "board/position.hpp"
#include "common/types.hpp"
#include "move/chess_move.hpp"
#include "movegen/constants.hpp"
#include "movegen/isa.hpp"

#if ZELTO_X86_KERNELS
#include <immintrin.h>
#endif

namespace zelto {

inline constexpr std::size_t TABLE_COUNT = 2 * SQUARE_COUNT;
inline constexpr std::size_t TABLE_SIZE = 4096;

// Room for every candidate of any position, however malformed (a square yields at most 10
// king, 8 knight, 10 pawn, 14 rook-line and 13 bishop-line candidates, and castling two),
// plus the slots past the end that the blocks write before deciding to keep a move (at most
// 16, two 8-move blocks of a slider).
inline constexpr std::size_t MAX_CANDIDATES = 4096;

// For the blocks of the move list, which the compiler would otherwise keep out of line.
#if defined(__GNUC__)
#define ZELTO_INLINE inline __attribute__((always_inline))
#else
#define ZELTO_INLINE inline
#endif

// Kind numbers of the slider lookups: 3 selects rook data, anything else bishop data.
inline constexpr unsigned ROOK_KIND = ROOK;
inline constexpr unsigned BISHOP_KIND = BISHOP;

// Fills one attack table of TABLE_SIZE entries for a slider on `square`.
void rook_bishop_moves(unsigned square, Bitboard mask, unsigned kind, Bitboard* table);

#if ZELTO_X86_KERNELS
// No two of the twelve bitboards share a square, tested four lanes at a time, and the union
// of each side's pieces. Lane i holds bitboards i, i + 4 and i + 8: the pairs within a lane
// are tested first, then the lanes' unions against each other.
ZELTO_TARGET_V3 inline bool disjoint_v3(const Bitboard* b, Bitboard& white, Bitboard& black) {
    const auto* p = reinterpret_cast<const __m256i*>(b);
    const __m256i x = _mm256_loadu_si256(p), y = _mm256_loadu_si256(p + 1),
                  z = _mm256_loadu_si256(p + 2);
    const __m256i xy = _mm256_or_si256(x, y);
    __m256i shared = _mm256_or_si256(_mm256_and_si256(x, y), _mm256_and_si256(xy, z));
    const __m256i lanes = _mm256_or_si256(xy, z);
    const __m256i swapped = _mm256_permute4x64_epi64(lanes, 0xB1);  // lanes 1 0 3 2
    shared = _mm256_or_si256(shared, _mm256_and_si256(lanes, swapped));
    const __m256i pairs = _mm256_or_si256(lanes, swapped);
    shared =
        _mm256_or_si256(shared, _mm256_and_si256(pairs, _mm256_permute4x64_epi64(pairs, 0x4E)));
    // White: bitboards 0-3 (x) and 4-5 (low half of y); black: 6-7 (high half of y), 8-11 (z).
    const __m128i w =
        _mm_or_si128(_mm_or_si128(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1)),
                     _mm256_castsi256_si128(y));
    const __m128i k =
        _mm_or_si128(_mm_or_si128(_mm256_castsi256_si128(z), _mm256_extracti128_si256(z, 1)),
                     _mm256_extracti128_si256(y, 1));
    white = static_cast<Bitboard>(_mm_cvtsi128_si64(w)) |
            static_cast<Bitboard>(_mm_extract_epi64(w, 1));
    black = static_cast<Bitboard>(_mm_cvtsi128_si64(k)) |
            static_cast<Bitboard>(_mm_extract_epi64(k, 1));
    return _mm256_testz_si256(shared, shared);
}
#endif

class MoveGenerator {
public:
    MoveGenerator();

    MoveGenerator(const MoveGenerator&) = delete;
    MoveGenerator& operator=(const MoveGenerator&) = delete;

    // Table 2s holds rook attack sets of square s, table 2s + 1 bishop attack sets.
    const Bitboard* attack_table(std::size_t index) const {
        return attack_tables_.get() + index * TABLE_SIZE;
    }

    // The squares a rook (`kind` 3) or bishop (any other kind) on `square` attacks.
    ZELTO_INLINE Bitboard slider_attacks(unsigned kind, unsigned square, Bitboard occupancy) const {
        const Magic& m = magics_[kind == ROOK_KIND ? 0 : 1][square];
        return m.table[((occupancy & m.mask) * m.magic) >> m.shift];
    }

    // True when `square` is attacked by the colour opposite to `side` (1 = white, else black).
    // Square 64 stands for a missing king: only the step tests run, then it is a fault.
    bool square_in_check(const Board& board, unsigned square, unsigned side) const;

    // Rook-line (kind 3) or bishop-line moves of one side's sliders and queens onto the
    // squares `allowed(from)` admits; by from square, then by target square. `whole_rays`
    // says that `allowed(from)` is every square or a line through `from`, which keeps the
    // targets along each ray its first squares.
    template <Isa I = Isa::portable, typename Allowed>
    ZELTO_INLINE std::size_t magic_moves(const Board& board, unsigned own_offset,
                                         Bitboard own_pieces, Bitboard opponent_pieces,
                                         unsigned kind, Allowed allowed, bool whole_rays,
                                         ChessMove* out) const;

    // Castling moves of `Us`, the side to move, king side first; `policy` answers the attack
    // tests.
    template <Colour Us, typename Policy>
    ZELTO_INLINE std::size_t castle_moves(const Board& board, Bitboard king, Bitboard all_pieces,
                                          const Policy& policy, ChessMove* out) const;

    // All candidates in block order: king with castling, knights, pawns, rook-line, bishop-line.
    std::size_t candidate_moves(const Board& board, ChessMove* out) const;

    // The legal moves of the side to move, in candidate order, into `out` (MAX_CANDIDATES).
    // The board is used as a scratch pad and is as it was when this returns or throws.
    std::size_t legal_moves(Board& board, ChessMove* out) const;

    // How many moves legal_moves() would list.
    std::size_t count_legal_moves(Board& board) const;

    // The instruction set legal_moves() and count_legal_moves() run with: the best the
    // processor has, unless select_listing_isa() chose another. Selecting is for tests and
    // benchmarks that compare the copies; it is not safe while other threads list moves.
    static Isa listing_isa();
    // False, changing nothing, when the processor lacks the instructions of `isa` (a copy it
    // runs slowly, such as the gather copy where the gather is microcoded, can be selected).
    static bool select_listing_isa(Isa isa);

    // The legality filter: keeps the candidates after which the mover's king is not
    // attacked, by making each one, testing the king square and taking it back.
    std::size_t filter_by_making(Board& board, ChessMove* moves, std::size_t count) const;

    // Leaves of the legal move tree to `depth`, counting the last ply in bulk. Like the
    // listing, both perfts leave the board as it was when they return or throw.
    std::uint64_t perft(Board& board, unsigned depth) const;

    // The same leaves with every node's list generated, the last ply too, as engines' perft
    // commands count them.
    std::uint64_t listing_perft(Board& board, unsigned depth) const;

    // The union of each side's pieces.
    struct Sides {
        Bitboard white, black;
    };

    // No square holds two pieces and the side to move has exactly one king: the positions on
    // which legality can be decided from checks and pins instead of by making each move.
    // Fills `sides` on the way.
    template <Isa I = Isa::portable>
    ZELTO_INLINE static bool well_formed(const Board& board, Sides& sides) {
        const Bitboard* b = board.bitboards.data();
        bool disjoint;
#if ZELTO_X86_KERNELS
        if constexpr (I == Isa::v3 || I == Isa::v3_gather) {
            disjoint = disjoint_v3(b, sides.white, sides.black);
        } else
#endif
        {
            Bitboard seen[2] = {0, 0}, shared = 0;
            for (unsigned k = 0; k < KINDS_PER_SIDE; ++k) {
                shared |= (seen[0] & b[k]) | (seen[1] & b[KINDS_PER_SIDE + k]);
                seen[0] |= b[k];
                seen[1] |= b[KINDS_PER_SIDE + k];
            }
            shared |= seen[0] & seen[1];
            sides = {seen[0], seen[1]};
            disjoint = !shared;
        }
        const Bitboard king = b[piece(board.side_to_move(), KING)];
        return disjoint && king && !(king & (king - 1));
    }

private:
    // One square's lookup data, together so that a lookup touches one cache line before
    // the table entry.
    struct Magic {
        Bitboard mask, magic;
        const Bitboard* table;
        unsigned shift;
    };

    struct FreeDeleter {
        void operator()(Bitboard* p) const { std::free(p); }
    };
    std::unique_ptr<Bitboard[], FreeDeleter> attack_tables_;
    Magic magics_[2][SQUARE_COUNT];
};

}  // namespace zelto
