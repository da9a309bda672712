// The class PgnGame, a named tuple of one game read from PGN text, and the list of them that a
// reader's call returns.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "bindings/common/ref.hpp"
#include "pgn/reader.hpp"

namespace zelto::py {

// The class PgnGame: a named tuple (headers, moves, result, errors, line).
PyTypeObject* make_pgn_game_type();

// A new PgnGame of `game`, or null with an error set.
PyObject* new_pgn_game(const pgn::PgnGame& game);

// Appends each game to a list; after a failure (the error is set) it makes no more.
class GameList final : public pgn::GameSink {
public:
    GameList() : list_(PyList_New(0)) {}
    // Whether the list was made (false with MemoryError set).
    explicit operator bool() const { return static_cast<bool>(list_); }
    void game(const pgn::PgnGame& game) override {
        if (!list_) return;
        Ref item(new_pgn_game(game));
        if (!item || PyList_Append(list_.get(), item.get()) < 0) list_ = Ref();
    }
    PyObject* release() { return list_.release(); }

private:
    Ref list_;
};

}  // namespace zelto::py
