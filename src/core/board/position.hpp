// The position: the Board record with its operations, making and unmaking moves included.
#pragma once

#include "board/board.hpp"
#include "board/make_move.hpp"
