// The rules of making a move and of listing candidates, read literally: no tables, no unions,
// one square and one bitboard at a time. The oracles the C++ tests and the native fuzz targets
// hold push_move() and candidate_moves() to.
#pragma once

#include <cstdint>
#include <vector>

#include "board/position.hpp"
#include "movegen/move_generator.hpp"

namespace zelto::test {

// The record after a move made literally: the bitboards, the flags and the bitboards it changed.
struct Literal {
    // White's pieces fill indexes 0 to 5 and Black's 6 to 11, each in the order pawn, knight,
    // bishop, rook, queen, king.
    PieceBoards bitboards;
    Flags flags;
    // Bit i stands for bitboards[i]. A white pawn that takes a rook and becomes a queen sets bits
    // 0, 9 and 4, which gives 0x211.
    unsigned mask;
};

// push_move() read literally, one bitboard at a time in index order.
// Returns false when no piece stands on the from square.
inline bool literal_push(const Board& b, ChessMove move, Literal& out) {
    const unsigned from = move.from(), to = move.to(), special = move.special();
    const Bitboard from_bit = Bitboard{1} << from, to_bit = Bitboard{1} << to;
    const Flags old_flags = b.flags;
    out.bitboards = b.bitboards;
    PieceBoards& bb = out.bitboards;

    int mover = -1;
    for (int i = 0; i < 12; ++i) {
        if (bb[i] & from_bit) {
            mover = i;
            break;
        }
    }
    // At this point out holds a copy of the old bitboards, but its flags and mask have not been
    // written.
    if (mover < 0) return false;
    const bool white = mover < 6;
    const bool pawn = mover == 0 || mover == 6;

    int captured = -1;
    bool en_passant = false;
    // Only the other colour's six bitboards are searched, so a piece of the mover's own colour on
    // the to square is not taken.
    for (int i = white ? 6 : 0; i < (white ? 12 : 6); ++i) {
        if (bb[i] & to_bit) {
            captured = i;
            break;
        }
    }
    // A pawn that changes file onto a square with no enemy piece is read as en passant from its
    // geometry alone; the special code is not consulted.
    if (captured < 0 && pawn && (to & 7) != (from & 7)) {
        en_passant = true;
        captured = white ? 6 : 0;
    }
    int promoted = -1;
    // Codes 4 to 7 promote; 8 to 15, which no text names, leave the pawn a pawn.
    if (pawn && (to >> 3 == 0 || to >> 3 == 7) && special >= 4 && special <= 7) {
        // Code 4 gives mover + 1, the knight, and code 7 gives mover + 4, the queen: 4 for White,
        // 10 for Black.
        promoted = static_cast<int>(special) + mover - 3;
    }
    int rook = -1;
    // (to & 3) == 2 holds on files c and g only. A king on the e file reaches just d, e and f in
    // one step, so an ordinary king move never counts as castling. The rook's index is two below
    // the king's.
    if ((mover == 5 || mover == 11) && (from & 7) == 4 && (to & 3) == 2) rook = mover - 2;

    out.mask = 1u << mover;
    for (int piece : {captured, rook, promoted}) {
        if (piece >= 0) out.mask |= 1u << piece;
    }

    bb[mover] = (bb[mover] & ~from_bit) | to_bit;
    if (captured >= 0) bb[captured] &= ~to_bit;
    if (en_passant) {
        if (old_flags & 1) {
            // The taken pawn stands one rank behind the to square: e5 to d6 is 36 to 43 and clears
            // 35, d5. The & 63 keeps the shift in range for a to square on the first or last rank.
            bb[6] &= ~(Bitboard{1} << ((to - 8) & 63));
        } else {
            bb[0] &= ~(Bitboard{1} << ((to + 8) & 63));
        }
    }
    if (rook >= 0) {
        const unsigned home = (old_flags & 1) ? 0 : 56;
        const bool king_side = (to & 7) == 6;
        const Bitboard rook_from = Bitboard{1} << (home + (king_side ? 7 : 0));
        const Bitboard rook_to = Bitboard{1} << (home + (king_side ? 5 : 3));
        // The rook moves only if it stands on its corner, though its bit in the mask is set either
        // way.
        if (bb[rook] & rook_from) bb[rook] = (bb[rook] & ~rook_from) | rook_to;
    }
    if (promoted >= 0) {
        // The pawn was already moved to the last rank above, so it is taken off there before the
        // new piece goes on.
        bb[mover] &= ~to_bit;
        bb[promoted] |= to_bit;
    }

    // Clears bits 5 to 20, the double-push files of both sides, since en passant lasts for one
    // move. The side bit, the castling rights in bits 1 to 4 and the bits from 21 up are kept.
    Flags next = old_flags & 0xFFFFFFFFFFE0001F;
    // White's double pushes use bits 13 to 20 and Black's bits 5 to 12, by file: e2 to e4 sets bit
    // 17, e7 to e5 sets bit 9. The bit is set whether or not an enemy pawn could capture.
    if (mover == 0 && (to >> 3) == (from >> 3) + 2) next |= Flags{1} << (13 + (to & 7));
    if (mover == 6 && (from >> 3) == (to >> 3) + 2) next |= Flags{1} << (5 + (to & 7));
    if (old_flags & 1) {
        // 6 is both of White's rights, 2 for the king side and 4 for the queen side. Black's are 8
        // and 16, together 24.
        if (mover == 5) next &= ~Flags{6};
        if (mover == 3 && from == 7) next &= ~Flags{2};
        if (mover == 3 && from == 0) next &= ~Flags{4};
    } else {
        if (mover == 11) next &= ~Flags{24};
        if (mover == 9 && from == 63) next &= ~Flags{8};
        if (mover == 9 && from == 56) next &= ~Flags{16};
    }
    // A rook taken on its corner loses the right too; otherwise castling would stay allowed with
    // no rook there.
    if (captured == 3 && to == 0) next &= ~Flags{4};
    if (captured == 3 && to == 7) next &= ~Flags{2};
    if (captured == 9 && to == 56) next &= ~Flags{16};
    if (captured == 9 && to == 63) next &= ~Flags{8};
    out.flags = next ^ 1;
    return true;
}

// The candidate list written straight from the rules, step by step and ray by ray, with none
// of the generator's tables: the oracle for the order and content of candidate_moves().
class LiteralCandidates {
public:
    // The generator and the board are kept by reference, so both must outlive this object, and the
    // board must not change before moves() is called.
    LiteralCandidates(const MoveGenerator& g, const Board& b) : g_(g), b_(b) {
        white_ = b.white_to_move();
        own_ = white_ ? 0 : 6;
        for (unsigned i = 0; i < 6; ++i) {
            mine_ |= b.bitboards[own_ + i];
            theirs_ |= b.bitboards[6 - own_ + i];
        }
    }

    std::vector<std::uint16_t> moves() {
        static constexpr int KING[8] = {-8, 8, 1, -1, 9, 7, -9, -7};
        static constexpr int KNIGHT[8] = {-17, -15, -6, 10, 17, 15, 6, -10};
        // The order of these calls is part of what is checked. Queens have no step of their own:
        // their straight moves come with the rooks and their diagonals with the bishops. out_ is
        // never cleared, so call moves() once per object.
        steps(b_.bitboards[own_ + KING_KIND], KING, 1);
        castling();
        steps(b_.bitboards[own_ + 1], KNIGHT, 2);
        pawns();
        slides(3);
        slides(2);
        return out_;
    }

private:
    static constexpr unsigned KING_KIND = 5;

    static bool target(unsigned s, int d, unsigned max_files, unsigned& t) {
        // A step below square 0 wraps to a large 16-bit number and fails t <= 63. The file
        // distance catches steps round the side edge: h1 + 1 is 8, a2, seven files away.
        t = static_cast<std::uint16_t>(s + static_cast<unsigned>(d));
        const int files = static_cast<int>(t & 7) - static_cast<int>(s & 7);
        return t <= 63 && static_cast<unsigned>(files < 0 ? -files : files) <= max_files;
    }
    static bool has(Bitboard b, unsigned s) { return (b >> s) & 1; }
    void add(unsigned from, unsigned to, unsigned special) {
        // From takes bits 0 to 5, to bits 6 to 11 and the special code bits 12 to 15.
        out_.push_back(static_cast<std::uint16_t>(from | to << 6 | special << 12));
    }
    template <typename F>
    static void squares(Bitboard b, F f) {
        // Squares are visited in ascending order, which fixes the order of the moves within each
        // kind of piece.
        for (unsigned s = 0; s < 64; ++s) {
            if (has(b, s)) f(s);
        }
    }

    void steps(Bitboard pieces, const int (&offsets)[8], unsigned max_files) {
        squares(pieces, [&](unsigned s) {
            for (int d : offsets) {
                unsigned t;
                if (target(s, d, max_files, t) && !has(mine_, t)) add(s, t, SPECIAL_NONE);
            }
        });
    }

    void castling() {
        const unsigned king = white_ ? 4 : 60, side = white_ ? 1 : 0;
        if (!has(b_.bitboards[own_ + KING_KIND], king)) return;
        // A king in check may not castle. The squares it crosses and lands on are tested in
        // clear() below.
        if (g_.square_in_check(b_, king, side)) return;
        const Bitboard all = mine_ | theirs_;
        auto clear = [&](unsigned sq) {
            return !has(all, sq) && !g_.square_in_check(b_, sq, side);
        };
        if ((b_.flags & (white_ ? CASTLE_WK : CASTLE_BK)) && clear(king + 1) && clear(king + 2)) {
            add(king, king + 2, SPECIAL_CASTLE);
        }
        // The b-file square has only to be empty, since the king does not cross it. No rook is
        // looked for: the flag alone stands for it.
        if ((b_.flags & (white_ ? CASTLE_WQ : CASTLE_BQ)) && clear(king - 2) && clear(king - 1) &&
            !has(all, king - 3)) {
            add(king, king - 2, SPECIAL_CASTLE);
        }
    }

    void pawns() {
        const int forward = white_ ? 8 : -8, captures[2] = {white_ ? 7 : -7, white_ ? 9 : -9};
        const unsigned start = white_ ? 1 : 6, promotion = white_ ? 6 : 1, ep_rank = white_ ? 4 : 3;
        // Each side reads the other's double-push bits: after d7 to d5 bit 8 is set, and a white
        // pawn on e5 finds it through d6, 5 + 3.
        const unsigned ep_shift = white_ ? 5 : 13;
        const Bitboard all = mine_ | theirs_;
        auto promote_or_add = [&](unsigned s, unsigned t) {
            if (s >> 3 == promotion) {
                for (unsigned code = 4; code <= 7; ++code) add(s, t, code);
            } else {
                add(s, t, SPECIAL_NONE);
            }
        };
        squares(b_.bitboards[own_], [&](unsigned s) {
            for (int d : captures) {
                unsigned t;
                if (!target(s, d, 1, t)) continue;
                if (has(theirs_, t)) promote_or_add(s, t);
                if (s >> 3 == ep_rank && ((b_.flags >> (ep_shift + (t & 7))) & 1)) {
                    add(s, t, SPECIAL_EN_PASSANT);
                }
            }
            unsigned t;
            // A blocked single push also rules out the double push, so the return leaves this pawn
            // altogether.
            if (!target(s, forward, 8, t) || has(all, t)) return;
            if (s >> 3 == promotion) {
                promote_or_add(s, t);
                return;
            }
            add(s, t, SPECIAL_NONE);
            unsigned t2;
            if (s >> 3 == start && target(s, 2 * forward, 8, t2) && !has(all, t2)) {
                add(s, t2, SPECIAL_DOUBLE_PUSH);
            }
        });
    }

    void slides(unsigned kind) {
        static constexpr int ROOK[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
        static constexpr int BISHOP[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
        const auto& directions = kind == 3 ? ROOK : BISHOP;
        const Bitboard all = mine_ | theirs_;
        squares(b_.bitboards[own_ + kind] | b_.bitboards[own_ + 4], [&](unsigned s) {
            // Targets are gathered in a bitboard first, so they are listed by square number and
            // not ray by ray.
            Bitboard reach = 0;
            for (const auto& dir : directions) {
                int f = static_cast<int>(s & 7) + dir[0], r = static_cast<int>(s >> 3) + dir[1];
                for (; f >= 0 && f < 8 && r >= 0 && r < 8; f += dir[0], r += dir[1]) {
                    reach |= Bitboard{1} << (8 * r + f);
                    // The blocker's square is already in reach, so an enemy piece can be taken;
                    // own pieces are removed after the rays are done.
                    if (has(all, static_cast<unsigned>(8 * r + f))) break;
                }
            }
            squares(reach & ~mine_, [&](unsigned t) { add(s, t, SPECIAL_NONE); });
        });
    }

    const MoveGenerator& g_;
    const Board& b_;
    bool white_;
    unsigned own_;
    Bitboard mine_ = 0, theirs_ = 0;
    std::vector<std::uint16_t> out_;
};

}  // namespace zelto::test
