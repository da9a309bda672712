// Keeping a game's history of positions as moves are pushed and popped, and starting it again.
// Reading and writing its FEN is in fen.cpp.
#include "game/game.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelto {

namespace {

// Keeps one Ply per position reached, on top of a board that holds only the current one. push()
// makes the move on the board, appends the ply and has index_top() complete its key, hash and
// repetition count; pop() undoes both. Legal moves are listed on demand into the shared moves_
// vector, where a ply finds its own by offset and count. Construction and restart() both lay down
// a root ply from the board, so the board must hold its position first.
bool has_legal_en_passant(const ChessMove* moves, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (moves[i].special() == SPECIAL_EN_PASSANT) return true;
    }
    return false;
}

// Whether a pawn of the side to move stands beside the pawn that has just advanced two
// squares: without one no en-passant capture exists, legal or not.
bool may_take_en_passant(const Board& board) {
    const Colour us = board.side_to_move();
    const unsigned files = ep_files(board.flags, us);
    // Files are bits here: an advanced pawn on the e-file (bit 4) gives bits 3 and 5. The mask
    // drops what an h-file pawn shifts out, which would otherwise test the a-file of the next
    // rank.
    const unsigned beside = ((files << 1) | (files >> 1)) & EP_FILES;
    const unsigned rank = us == WHITE ? 4 : 3;  // where the advanced pawn stands
    const Bitboard pawns = board.bitboards[piece(us, PAWN)];
    return ((pawns >> (8 * rank)) & beside) != 0;
}

}  // namespace

std::uint64_t key_hash(const PositionKey& key) {
    // Independent multiplies, folded once: equal hashes are compared in full afterwards.
    static constexpr std::uint64_t MULTIPLIERS[PIECE_COUNT + 1] = {
        0x9E3779B97F4A7C15, 0xBF58476D1CE4E5B9, 0x94D049BB133111EB, 0xD6E8FEB86659FD93,
        0xA0761D6478BD642F, 0xE7037ED1A0B428DB, 0x8EBC6AF09C88C6E3, 0x589965CC75374CC3,
        0x1D8E4E27C47D124F, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9, 0x27D4EB2F165667C5,
        0xFF51AFD7ED558CCD,
    };
    std::uint64_t h = key.flags * MULTIPLIERS[PIECE_COUNT];
    for (std::size_t i = 0; i < PIECE_COUNT; ++i) h += key.pieces[i] * MULTIPLIERS[i];
    // Sums and products wrap modulo 2^64; the fold brings high bits down into the low ones.
    return h ^ (h >> 29);
}

Game::Game(const MoveGenerator& generator) : Game(generator, Board::from_fen(START_FEN), 0, 1) {}

Game::Game(const MoveGenerator& generator, const Board& board, std::uint32_t halfmove_clock,
           std::uint32_t fullmove_number)
    : generator_(&generator), board_(board) {
    // The root ply has no move and no predecessor, so it must be indexed as irreversible: the
    // other path reads the ply before it.
    plies_.emplace_back(board_, ChessMove(0), halfmove_clock, fullmove_number);
    index_top(true);
}

Game::Ply& Game::list_moves() {
    Ply& ply = top();
    ChessMove scratch[MAX_CANDIDATES];
    const std::size_t count =
        chess960_ ? chess960_moves(scratch) : generator_->legal_moves(board_, scratch);
    // Offsets, not pointers, are stored because the insert may move the whole vector. They are
    // written after it, so a failed allocation leaves the ply marked as unlisted.
    const std::size_t offset = moves_.size();
    moves_.insert(moves_.end(), scratch, scratch + count);
    ply.moves_offset = static_cast<std::uint32_t>(offset);
    ply.moves_count = static_cast<std::uint32_t>(count);
    return ply;
}

void Game::index_top(bool irreversible) {
    // The cheap pawn test comes first to spare most double advances a full move listing. The file
    // must enter the key before the hash is taken.
    if ((board_.flags & EP_MASK) && may_take_en_passant(board_)) {
        const Ply& listed = ensure_moves();
        if (has_legal_en_passant(moves_.data() + listed.moves_offset, listed.moves_count)) {
            top().key.flags |= board_.flags & EP_MASK;
        }
    }
    Ply& ply = top();
    ply.hash = key_hash(ply.key);
    const std::size_t n = plies_.size() - 1;
    if (irreversible) {
        ply.window_start = static_cast<std::uint32_t>(n);
        return;
    }
    const Ply& previous = plies_[n - 1];
    ply.window_start = previous.window_start;
    // Only plies with the same side to move, every second one, can hold the same position.
    unsigned repetitions = 0;
    // The bound is tested before the subtraction, so the unsigned index cannot wrap. With
    // window_start 3 and n 8, plies 6 and 4 are compared and the loop stops.
    for (std::size_t j = n; j >= ply.window_start + 2;) {
        j -= 2;
        if (plies_[j].hash == ply.hash && plies_[j].key == ply.key) ++repetitions;
    }
    // Counts earlier occurrences only: a position standing for the third time holds 2.
    ply.repetitions = static_cast<std::uint16_t>(repetitions);
    ply.window_repeats = previous.window_repeats || repetitions > 0;
}

bool Game::find_legal(ChessMove wanted, ChessMove& move) {
    const Ply& ply = ensure_moves();
    const ChessMove* moves = moves_.data() + ply.moves_offset;
    const std::size_t count = ply.moves_count;
    // A candidate has the wanted squares; among a promotion's four moves the piece decides.
    auto matches = [&](std::size_t i) {
        const ChessMove m = moves[i];
        // Codes below SPECIAL_PROMOTE_KNIGHT count as 0, so plain from and to squares also find a
        // listed move that carries such a code.
        const unsigned promotion = m.special() >= SPECIAL_PROMOTE_KNIGHT ? m.special() : 0;
        if (m.squares() != wanted.squares() || promotion != wanted.special()) return false;
        move = m;
        return true;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight moves at a time: the squares of each compared with the wanted ones.
    static_assert(sizeof(ChessMove) == 2);
    // The from square fills the low six bits and the to square the next six: 12 to 28 is 12 + 28 *
    // 64 = 1804. The mask strips the special code above them.
    const __m128i squares = _mm_set1_epi16(static_cast<short>(wanted.squares()));
    const __m128i square_bits = _mm_set1_epi16(0x0FFF);
    // Only full groups of eight are loaded, so nothing past the list is read; of 35 moves, the
    // last three fall to the plain loop below.
    for (; i + 8 <= count; i += 8) {
        const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(moves + i));
        unsigned hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(codes, square_bits), squares)));
        for (; hits; hits &= hits - 1) {
            // A match in lane 3 sets bits 6 and 7; the lowest, 6, halved gives the lane.
            if (matches(i + static_cast<unsigned>(std::countr_zero(hits)) / 2)) return true;
            hits &= hits - 1;  // each move sets two bits
        }
    }
#endif
    for (; i < count; ++i) {
        if (matches(i)) return true;
    }
    return false;
}

bool Game::find_legal(std::string_view text, ChessMove& move) {
    ChessMove wanted;
    if (!ChessMove::from_usual_str(text, wanted)) return false;
    if (chess960_) [[unlikely]] {
        // Castling is listed as the king moving onto its rook's square, so a king's 4 to 6 must
        // become 4 to 7 before the search.
        wanted = ChessMove::make(wanted.from(),
                                 chess960_castling_target(board_, wanted.from(), wanted.to()),
                                 wanted.special());
    }
    return find_legal(wanted, move);
}

void Game::push(ChessMove move) {
    const Colour us = side_to_move();
    const Bitboard to_bit = square_bit(move.to());
    const bool pawn = (board_.bitboards[piece(us, PAWN)] & square_bit(move.from())) != 0;
    bool capture = (board_.occupancy() & to_bit) != 0 || move.special() == SPECIAL_EN_PASSANT;
    // A Chess960 castling move goes to its own rook's square.
    if (chess960_) [[unlikely]]
        capture = capture && move.special() != SPECIAL_CASTLE;
    // This reference dies if plies_ grows below, so all that is needed from it is copied out
    // first.
    const Ply& before = top();
    const std::uint32_t halfmove_clock = pawn || capture ? 0 : before.halfmove_clock + 1;
    const std::uint32_t fullmove_number = before.fullmove_number + (us == BLACK ? 1 : 0);
    // The key carries the file only when the capture was legal. That chance lapses with this move,
    // so the earlier position cannot recur.
    const bool had_en_passant = (before.key.flags & EP_MASK) != 0;
    const Flags rights = board_.flags & CASTLE_MASK;

    // Room first: what may fail comes before any change.
    if (plies_.size() == plies_.capacity()) plies_.reserve(2 * plies_.size() + 16);
    if (!keep_lists_ && top().moves_count != NO_MOVES) {
        top().moves_count = NO_MOVES;
        moves_.clear();
    }
    make(move);
    // The ply copies its key from the board, so the move has to be made first.
    plies_.emplace_back(board_, move, halfmove_clock, fullmove_number);
    const bool rights_lost = (board_.flags & CASTLE_MASK) != rights;
    const bool irreversible = pawn || capture || rights_lost || had_en_passant;
    // Indexing may list moves and so allocate; on failure the ply and the board move are both
    // undone.
    try {
        index_top(irreversible);
    } catch (...) {
        plies_.pop_back();
        board_.pop_move();
        throw;
    }
    if (irreversible && !keep_history_) forget_before_top();
}

void Game::forget_before_top() {
    // Called after a push: there is at least the ply before the top one.
    const std::size_t before = plies_.size() - 1;
    Ply& first = plies_.front();
    first = plies_.back();
    first.window_start = 0;
    if (first.moves_count != NO_MOVES && first.moves_offset != 0) {
        // Slides the surviving list to the front, as with 30 moves from offset 60 to 0. The ranges
        // may overlap, hence memmove.
        std::memmove(moves_.data(), moves_.data() + first.moves_offset,
                     first.moves_count * sizeof(ChessMove));
        first.moves_offset = 0;
    }
    if (first.moves_count != NO_MOVES) {
        moves_.resize(first.moves_count);
    } else {
        moves_.clear();
    }
    plies_.erase(plies_.begin() + 1, plies_.end());
    board_.bitboard_history.drop(board_.bitboard_history.size());
    board_.move_history.drop(board_.move_history.size());
    forgotten_ += before;
}

void Game::reserve(std::size_t plies) {
    plies_.reserve(plies);
    constexpr std::size_t LOOKAHEAD = 2;
    // The most legal moves a position has: all moves_ holds when its lists are not kept.
    constexpr std::size_t MOST_MOVES = 256;
    moves_.reserve(MOST_MOVES);
    board_.move_history.reserve(plies + LOOKAHEAD);
    board_.bitboard_history.reserve((plies + LOOKAHEAD) * detail::MAX_SAVED);
}

void Game::reset() {
    if (chess960_) [[unlikely]] {
        reset_chess960(518);
        return;
    }
    static const Board start = Board::from_fen(START_FEN);
    // Only the position is copied, not the whole board, so the undo records keep their grown
    // storage.
    board_.bitboards = start.bitboards;
    board_.flags = start.flags;
    restart(0, 1);
}

void Game::restart(std::uint32_t halfmove_clock, std::uint32_t fullmove_number) {
    board_.bitboard_history.drop(board_.bitboard_history.size());
    board_.move_history.drop(board_.move_history.size());
    plies_.clear();
    moves_.clear();
    forgotten_ = 0;
    plies_.emplace_back(board_, ChessMove(0), halfmove_clock, fullmove_number);
    index_top(true);
}

void Game::reset(const Game& start) {
    // One ply alone does not prove an unplayed game: one that forgets its history can be down to a
    // single ply, and forgotten_ tells them apart.
    if (start.plies_.size() != 1 || start.forgotten_ != 0) {
        throw ChessError::fault("A game can only start again from a game with no move");
    }
    board_.bitboards = start.board_.bitboards;
    board_.flags = start.board_.flags;
    // Mode and castling squares are set before restart(), whose indexing may already list moves.
    chess960_ = start.chess960_;
    castling_ = start.castling_;
    restart(start.halfmove_clock(), start.fullmove_number());
}

ChessMove Game::pop() {
    if (plies_.size() == 1) throw ChessError::invalid("pop() with no move to take back");
    const Ply& last = top();
    const ChessMove move = last.move;
    // The top ply's list is the last in moves_, so cutting at its offset leaves the earlier ones
    // whole. An unlisted ply has offset 0, and cutting there would wipe them.
    if (last.moves_count != NO_MOVES) moves_.resize(last.moves_offset);
    board_.pop_move();
    plies_.pop_back();
    return move;
}

}  // namespace zelto
