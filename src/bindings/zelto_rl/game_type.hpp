// The class Game and the Outcome it reports.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "bindings/common/access.hpp"
#include "game/game.hpp"

namespace zelto::py {

struct GameObject {
    PyObject_HEAD
    Game game;
    AccessCounter access;
};

// Made by PyType_FromSpec when the module is initialised.
PyObject* make_game_type();

// The class Outcome: a named tuple (termination, winner).
PyTypeObject* make_outcome_type();

// A new Outcome for an ended game.
PyObject* new_outcome(const Outcome& outcome);

}  // namespace zelto::py
