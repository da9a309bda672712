// The position: the Board record with its operations, making and unmaking moves included.
#pragma once

#include "board/make_move.hpp"
#include "board/record.hpp"
