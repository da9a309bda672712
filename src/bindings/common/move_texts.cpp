#include "bindings/common/move_texts.hpp"

#include "bindings/common/errors.hpp"
#include "bindings/common/text.hpp"
#include "common/types.hpp"

namespace zelto::py {

namespace {

// Index into `promotion` of a promotion from the seventh rank to the eighth (white) or from the
// second to the first (black): the only promotions a pawn of the side to move can make, and so
// the only ones a generator lists.
std::size_t promotion_index(ChessMove move) {
    const Colour colour = rank_of(move.from()) == 6 ? WHITE : BLACK;
    return ((colour * 8 + file_of(move.from())) * 8 + file_of(move.to())) * 4 +
           (move.special() - SPECIAL_PROMOTE_KNIGHT);
}

PyObject* new_text(ChessMove move) {
    return guarded([&]() -> PyObject* {
        char text[MOVE_TEXT_MAX];
        return ascii_string(text, move.write_text(text));
    });
}

}  // namespace

PyObject* MoveTexts::text(ChessMove move) const {
    PyObject* found = move.special() < SPECIAL_PROMOTE_KNIGHT ? plain[move.squares()]
                                                              : promotion[promotion_index(move)];
    Py_INCREF(found);
    return found;
}

bool MoveTexts::make() {
    for (unsigned i = 0; i < PLAIN; ++i) {
        plain[i] = new_text(ChessMove(static_cast<std::uint16_t>(i)));
        if (!plain[i]) return false;
    }
    for (Colour colour : {WHITE, BLACK}) {
        // A promotion runs from the mover's seventh rank to its last.
        const unsigned from_rank = colour == WHITE ? 6 : 1, to_rank = colour == WHITE ? 7 : 0;
        for (unsigned from_file = 0; from_file < 8; ++from_file) {
            for (unsigned to_file = 0; to_file < 8; ++to_file) {
                for (unsigned code = SPECIAL_PROMOTE_KNIGHT; code <= SPECIAL_PROMOTE_QUEEN;
                     ++code) {
                    const unsigned from = 8 * from_rank + from_file, to = 8 * to_rank + to_file;
                    const ChessMove move = ChessMove::make(from, to, code);
                    PyObject* made = new_text(move);
                    if (!made) return false;
                    promotion[promotion_index(move)] = made;
                }
            }
        }
    }
    return true;
}

void MoveTexts::clear() {
    for (PyObject*& text : plain) Py_CLEAR(text);
    for (PyObject*& text : promotion) Py_CLEAR(text);
}

}  // namespace zelto::py
