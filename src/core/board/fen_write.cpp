// Writing the position as four-field FEN text.
#include <array>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "board/position.hpp"

namespace zelto {

namespace {

// How one rank is written, for each of the 256 ways its squares can be occupied: the rank
// string is at most eight bytes, each either the piece on a file (0 to 7) or the digit for a
// run of empty squares (8 + n - 1 stands for the digit n).
struct RankForm {
    std::array<std::uint8_t, 8> bytes;
    std::uint8_t length;
};

constexpr std::array<RankForm, 256> rank_forms() {
    std::array<RankForm, 256> forms{};
    for (unsigned occupied = 0; occupied < 256; ++occupied) {
        RankForm& form = forms[occupied];
        unsigned empty = 0, length = 0;
        for (unsigned file = 0; file < 8; ++file) {
            if (!(occupied >> file & 1)) {
                ++empty;
                continue;
            }
            if (empty) form.bytes[length++] = static_cast<std::uint8_t>(8 + empty - 1);
            empty = 0;
            form.bytes[length++] = static_cast<std::uint8_t>(file);
        }
        if (empty) form.bytes[length++] = static_cast<std::uint8_t>(8 + empty - 1);
        form.length = static_cast<std::uint8_t>(length);
    }
    return forms;
}
inline constexpr std::array<RankForm, 256> RANK_FORMS = rank_forms();

// The castling field for each combination of the four rights (flags bits 1 to 4).
struct CastlingText {
    char text[4];
    std::uint8_t length;
};
constexpr std::array<CastlingText, 16> castling_texts() {
    std::array<CastlingText, 16> texts{};
    for (unsigned rights = 0; rights < 16; ++rights) {
        CastlingText& t = texts[rights];
        if (!rights) t.text[t.length++] = '-';
        for (unsigned i = 0; i < 4; ++i) {
            if (rights >> i & 1) t.text[t.length++] = "KQkq"[i];
        }
    }
    return texts;
}
inline constexpr std::array<CastlingText, 16> CASTLING_TEXTS = castling_texts();

using Rows = char[8][16];

// Writes the eight rank strings, rank 8 first, each followed by "/". Every rank is written as
// eight bytes, of which its length count; the buffer has room for the overhang of the last.
char* write_ranks(char* p, const Rows& rows, Bitboard occupied) {
    for (unsigned rank = 8; rank-- > 0;) {
        const RankForm& form = RANK_FORMS[(occupied >> (8 * rank)) & 0xFF];
        for (unsigned i = 0; i < 8; ++i) p[i] = rows[rank][form.bytes[i]];
        p += form.length;
        *p++ = '/';
    }
    return p;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same with one byte shuffle per rank, for processors that have it (picked at run time:
// the build as a whole keeps to the portable baseline).
__attribute__((target("ssse3"))) char* write_ranks_by_shuffle(char* p, const Rows& rows,
                                                              Bitboard occupied) {
    for (unsigned rank = 8; rank-- > 0;) {
        const RankForm& form = RANK_FORMS[(occupied >> (8 * rank)) & 0xFF];
        const __m128i row = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[rank]));
        const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(form.bytes.data()));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(row, order));
        p += form.length;
        *p++ = '/';
    }
    return p;
}

// The rows of a position in which no two pieces share a square, with no branch on where the
// pieces stand: each square's piece index + 1, as four bit planes, is spread out to one byte a
// square sixteen squares at a time, and a byte shuffle turns those codes into letters. False,
// with the rows unwritten, when two pieces share a square (a malformed board), where the
// lowest index must win and the pieces are placed one by one.
__attribute__((target("ssse3"))) bool rows_by_planes(Rows& rows, const PieceBoards& boards,
                                                     Bitboard& occupied) {
    Bitboard seen = 0, shared = 0, planes[4] = {};
    // Unrolled, so that which planes a piece joins is known at compile time.
#pragma GCC unroll 12
    for (unsigned piece = 0; piece < PIECE_COUNT; ++piece) {
        shared |= seen & boards[piece];
        seen |= boards[piece];
        for (unsigned k = 0; k < 4; ++k) {
            if ((piece + 1) >> k & 1) planes[k] |= boards[piece];
        }
    }
    if (shared) return false;
    occupied = seen;
    // Lane f of each half tests file f.
    const __m128i file_bits = _mm_set1_epi64x(0x8040201008040201);
    const __m128i letters = _mm_setr_epi8(' ', 'P', 'N', 'B', 'R', 'Q', 'K', 'p', 'n', 'b', 'r',
                                          'q', 'k', ' ', ' ', ' ');
    const __m128i digits = _mm_set1_epi64x(0x3837363534333231);  // "12345678" twice
    for (unsigned pair = 0; pair < 4; ++pair) {
        // Byte 2 * pair of a plane (rank 2 * pair) to the low half, the next rank to the high.
        const __m128i spread_ranks =
            _mm_set_epi64x(0x0101010101010101 * (2 * pair + 1), 0x0101010101010101 * (2 * pair));
        __m128i codes = _mm_setzero_si128();
        for (unsigned k = 0; k < 4; ++k) {
            const __m128i plane = _mm_cvtsi64_si128(static_cast<long long>(planes[k]));
            const __m128i spread = _mm_shuffle_epi8(plane, spread_ranks);
            const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(spread, file_bits), file_bits);
            codes =
                _mm_or_si128(codes, _mm_and_si128(set, _mm_set1_epi8(static_cast<char>(1 << k))));
        }
        const __m128i two_ranks = _mm_shuffle_epi8(letters, codes);
        _mm_store_si128(reinterpret_cast<__m128i*>(rows[2 * pair]),
                        _mm_unpacklo_epi64(two_ranks, digits));
        _mm_store_si128(reinterpret_cast<__m128i*>(rows[2 * pair + 1]),
                        _mm_unpackhi_epi64(two_ranks, digits));
    }
    return true;
}

// Whether write_fen() takes the byte-shuffle writer, decided once at load, for processors with
// SSSE3; see select_fen_writer().
bool shuffle_writer() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
bool use_shuffle_writer = shuffle_writer();
#endif

// The rows one piece at a time, from the highest index down, so that lower indexes overwrite.
Bitboard rows_by_pieces(Rows& rows, const PieceBoards& boards) {
    for (auto& row : rows) std::memcpy(row + 8, "12345678", 8);
    Bitboard occupied = 0;
    for (unsigned piece = PIECE_COUNT; piece-- > 0;) {
        occupied |= boards[piece];
        for (Bitboard b = boards[piece]; b;) {
            const unsigned square = pop_lsb(b);
            rows[rank_of(square)][file_of(square)] = PIECE_LETTERS[piece];
        }
    }
    return occupied;
}

}  // namespace

std::size_t Board::write_fen(char* out) const {
    // One row of sixteen bytes per rank: the occupant's letter by file, then the digits 1 to
    // 8, so that every byte of a rank string is one load from its row. Each square's occupant
    // is the piece with the lowest index that has the square.
    alignas(16) Rows rows;
#if defined(__GNUC__) && defined(__x86_64__)
    char* p;
    Bitboard occupied;
    if (use_shuffle_writer) {
        if (!rows_by_planes(rows, bitboards, occupied)) occupied = rows_by_pieces(rows, bitboards);
        p = write_ranks_by_shuffle(out, rows, occupied);
    } else {
        p = write_ranks(out, rows, rows_by_pieces(rows, bitboards));
    }
#else
    char* p = write_ranks(out, rows, rows_by_pieces(rows, bitboards));
#endif
    p[-1] = ' ';
    *p++ = white_to_move() ? 'w' : 'b';
    *p++ = ' ';
    const CastlingText& castling = CASTLING_TEXTS[(flags & CASTLE_MASK) >> 1];
    std::memcpy(p, castling.text, 4);
    p += castling.length;
    *p++ = ' ';
    const unsigned shift = white_to_move() ? EP_WHITE_SHIFT : EP_BLACK_SHIFT;
    const unsigned files = static_cast<unsigned>((flags >> shift) & EP_FILES);
    if (files) {
        *p++ = static_cast<char>('a' + std::countr_zero(files));
        *p++ = white_to_move() ? '6' : '3';
    } else {
        *p++ = '-';
    }
    return static_cast<std::size_t>(p - out);
}

bool Board::select_fen_writer(bool byte_shuffle) {
#if defined(__GNUC__) && defined(__x86_64__)
    if (byte_shuffle && !shuffle_writer()) return false;
    use_shuffle_writer = byte_shuffle;
    return true;
#else
    return !byte_shuffle;
#endif
}

bool Board::fen_writer_shuffles() {
#if defined(__GNUC__) && defined(__x86_64__)
    return use_shuffle_writer;
#else
    return false;
#endif
}

std::string Board::fen() const {
    char buffer[FEN_TEXT_MAX];
    return std::string(buffer, write_fen(buffer));
}

}  // namespace zelto
