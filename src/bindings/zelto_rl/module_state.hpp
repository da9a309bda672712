// zelto_rl's process-wide objects, made once when the module is first imported: the module,
// its types, zelto_chess's Board class, the one move generator every game shares and the
// texts of every move.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "bindings/common/move_texts.hpp"
#include "movegen/move_generator.hpp"

namespace zelto::py {

struct RlObjects {
    PyObject* module = nullptr;
    PyInterpreterState* interpreter = nullptr;  // the only interpreter the module serves
    PyTypeObject* board_type = nullptr;         // zelto_chess.Board
    PyObject* internal_fault = nullptr;         // zelto_chess's InternalFault class
    PyObject* game_type = nullptr;
    PyTypeObject* outcome_type = nullptr;
    PyTypeObject* pgn_game_type = nullptr;
    // Built when the module is made and only read afterwards, also by calls that run without
    // the interpreter's lock.
    const MoveGenerator* generator = nullptr;
    MoveTexts texts{};
    PyObject* white = nullptr;  // "white", "black"
    PyObject* black = nullptr;
};

extern RlObjects rl_objects;

inline const MoveGenerator& shared_generator() { return *rl_objects.generator; }
inline PyObject* side_name(Colour side) {
    return side == WHITE ? rl_objects.white : rl_objects.black;
}

}  // namespace zelto::py
