// A table of one bitboard per square, and the building of one from a function of the square.
#pragma once

#include <array>

#include "common/types.hpp"

namespace zelto {

using SquareTable = std::array<Bitboard, SQUARE_COUNT>;

template <typename F>
constexpr SquareTable per_square(F f) {
    SquareTable table{};
    for (unsigned s = 0; s < SQUARE_COUNT; ++s) table[s] = f(s);
    return table;
}

}  // namespace zelto
