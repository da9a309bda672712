#include "move_generator/mod.hpp"

#include <new>

namespace zelto {

// The tables come zero-filled from calloc: pages that no used entry touches are never
// written, so only about 1.6 MiB of the 4 MiB becomes resident.
MoveGenerator::MoveGenerator()
    : attack_tables_(
          static_cast<Bitboard*>(std::calloc(TABLE_COUNT * TABLE_SIZE, sizeof(Bitboard)))) {
    if (!attack_tables_) throw std::bad_alloc();
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) {
        rook_bishop_moves(s, ROOK_MASKS[s], ROOK_KIND, attack_tables_.get() + 2 * s * TABLE_SIZE);
        rook_bishop_moves(s, get_bishop_cross(s), BISHOP_KIND,
                          attack_tables_.get() + (2 * s + 1) * TABLE_SIZE);
    }
}

}  // namespace zelto
