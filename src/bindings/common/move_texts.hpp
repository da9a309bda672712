// The text of every move a generator can produce, made once as str objects and shared by every
// move list handed to Python.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "move/chess_move.hpp"

namespace zelto::py {

struct MoveTexts {
    static constexpr std::size_t PLAIN = 4096;               // one per from and to square
    static constexpr std::size_t PROMOTION = 2 * 8 * 8 * 4;  // colour, files, piece

    // Moves without promotion by from and to square; promotions by colour, files and piece.
    // Null until made; a zeroed MoveTexts is empty and clears cleanly.
    PyObject* plain[PLAIN];
    PyObject* promotion[PROMOTION];

    // Makes every text; false with an error set (what was made is kept for clear()).
    bool make();
    void clear();

    // A new reference to the text of a generated move.
    PyObject* text(ChessMove move) const;

    // A new list of the texts of `count` generated moves.
    PyObject* list(const ChessMove* moves, std::size_t count) const {
        PyObject* result = PyList_New(static_cast<Py_ssize_t>(count));
        if (!result) return nullptr;
        PyObject** items = reinterpret_cast<PyListObject*>(result)->ob_item;
        // Every move first takes the text of its two squares, in one pass that also gathers
        // all the special codes. Most lists hold no promotion (a code from
        // SPECIAL_PROMOTE_KNIGHT up, whose two top bits are then set), and are done;
        // otherwise the promotions' texts replace their squares' texts.
        std::uint16_t codes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            codes |= moves[i].encoded;
            PyObject* square_text = plain[moves[i].squares()];
            Py_INCREF(square_text);
            items[i] = square_text;
        }
        if (codes < SPECIAL_PROMOTE_KNIGHT << 12) return result;
        for (std::size_t i = 0; i < count; ++i) {
            if (moves[i].special() >= SPECIAL_PROMOTE_KNIGHT) Py_SETREF(items[i], text(moves[i]));
        }
        return result;
    }
};

}  // namespace zelto::py
