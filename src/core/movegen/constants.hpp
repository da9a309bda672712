// Fixed data of the move generator, all derived at compile time, one header per table:
// magic multipliers (magics.hpp), relevance masks and shifts (masks.hpp), step offsets and
// the step moves built from them (step_tables.hpp), the line tables (line_tables.hpp), the
// slider kernels' move lists (slider_moves.hpp), pawn rules (pawn_rules.hpp) and castling
// squares (castling_squares.hpp). This header includes them all.
#pragma once

#include "movegen/castling_squares.hpp"
#include "movegen/line_tables.hpp"
#include "movegen/magics.hpp"
#include "movegen/masks.hpp"
#include "movegen/pawn_rules.hpp"
#include "movegen/slider_moves.hpp"
#include "movegen/square_table.hpp"
#include "movegen/step_tables.hpp"
