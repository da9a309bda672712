// The layout of a Board instance, shared with the generator, which works on boards directly.
#pragma once

#include "binding.hpp"
#include "board/mod.hpp"

namespace zelto::py {

struct BoardObject {
    PyObject_HEAD
    Board board;
    AccessCounter access;
};

}  // namespace zelto::py
