// The Python class Game: a whole game on the shared generator, with the rules that end it and
// the action encoding.
#include "bindings/zelto_rl/game_type.hpp"

#include <new>
#include <string>

#include "bindings/common/access.hpp"
#include "bindings/common/arguments.hpp"
#include "bindings/common/board_object.hpp"
#include "bindings/common/errors.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "bindings/zelto_rl/arrays.hpp"
#include "bindings/zelto_rl/module_state.hpp"
#include "bindings/zelto_rl/planes.hpp"
#include "game/actions.hpp"
#include "notation/san.hpp"

namespace zelto::py {

namespace {

// Wraps the native Game as a Python class whose objects hold the game and an access counter in
// place. A method typically binds its arguments, claims access, works on the game inside guarded
// and converts the result. Calls that play, take back or may list moves claim exclusive access,
// while plain readers share it. Moves arrive as coordinate text, SAN or action numbers and are
// matched against the legal moves before being pushed. Chess960 games have separate castling
// actions, so the action methods treat them apart. Pickling keeps the root position and the moves,
// which are replayed through the same legality check.
GameObject* as_game(PyObject* self) { return reinterpret_cast<GameObject*>(self); }

// Allocates the object, then builds the Game in place from what `make` returns: a fresh game for
// the constructors, a reference to copy from for game_copy. `make` runs inside guarded, so an
// exception such as one for a bad FEN becomes a Python error and a null result.
template <typename Make>
PyObject* new_game_object(PyTypeObject* type, Make&& make) {
    Ref self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    GameObject* g = as_game(self.get());
    if (!guarded([&] { new (&g->game) Game(make()); })) {
        // No game was made: free the bare object without running its destructor.
        type->tp_free(self.release());
        Py_DECREF(type);
        return nullptr;
    }
    new (&g->access) AccessCounter();
    return self.release();
}

// Both arguments are optional, and a null entry in `values` means that one was not given. With
// none, the game begins at the standard start position under standard rules.
PyObject* game_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Parameter parameters[] = {{"fen"}, {"chess960", false, false}};
    PyObject* values[2];
    if (!bind("Game.__new__", parameters, 2, Arguments::tuple(args, kwargs), values)) {
        return nullptr;
    }
    std::string_view fen = START_FEN;
    if (values[0] && !text_argument("Game.__new__", "fen", values[0], fen)) return nullptr;
    bool chess960 = false;
    if (values[1] && !flag_argument("Game.__new__", "chess960", values[1], chess960)) {
        return nullptr;
    }
    return new_game_object(type, [&] { return Game::from_fen(shared_generator(), fen, chess960); });
}

PyObject* game_chess960_start(PyObject* cls, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    PyObject* index_object;
    if (!bind_one("Game.chess960_start", "index", true, Arguments::fast(args, nargs, kwnames),
                  index_object)) {
        return nullptr;
    }
    // bool is a subclass of int in Python, so it is refused explicitly; otherwise True would
    // quietly choose start 1.
    if (PyBool_Check(index_object) || !PyIndex_Check(index_object)) {
        PyErr_Format(PyExc_TypeError,
                     "Game.chess960_start() argument 'index' must be an integer, not '%s'",
                     Py_TYPE(index_object)->tp_name);
        return nullptr;
    }
    Ref index(PyNumber_Index(index_object));
    if (!index) return nullptr;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // An integer too large for long long sets `overflow` without raising, so it is tested along
    // with the range. Thus 959 passes, while 960, -1 and 2**100 all get the same ValueError.
    if (overflow || value < 0 || value >= 960) {
        PyErr_Format(PyExc_ValueError,
                     "Game.chess960_start() argument 'index': a Chess960 start is 0 to 959, not %S",
                     index_object);
        return nullptr;
    }
    return new_game_object(reinterpret_cast<PyTypeObject*>(cls), [&] {
        return Game::chess960_start(shared_generator(), static_cast<unsigned>(value));
    });
}

// The order matters: the type is read while the object still exists, the Game is destroyed before
// its memory is freed, and the type's reference goes last, because tp_free is read from the type.
void game_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_game(self)->game.~Game();
    type->tp_free(self);
    Py_DECREF(type);
}

// The ValueError for a move text that names no legal move: malformed text, or a move this
// position does not allow.
void illegal_move_error(Game& game, std::string_view text) {
    ChessMove parsed;
    Ref shown(utf8_string(text));
    if (!shown) return;
    // The text is parsed a second time only to choose the message: "hello" is not a move at all,
    // whereas "e2e5" is well formed but not legal in the start position.
    if (!ChessMove::from_usual_str(text, parsed)) {
        PyErr_Format(PyExc_ValueError,
                     "Invalid chess move: %R is not a move in coordinate notation (such as "
                     "'e2e4' or 'e7e8q')",
                     shown.get());
        return;
    }
    const std::string fen = game.fen();
    PyErr_Format(PyExc_ValueError, "Illegal move: %U is not legal in %s", shown.get(), fen.c_str());
}

// The legal move a `move` argument names, or false with TypeError or ValueError set.
bool legal_move_argument(const char* call, Game& game, PyObject* object, ChessMove& move) {
    std::string_view text;
    if (!text_argument(call, "move", object, text)) return false;
    bool found = false;
    // The search may list the position's moves, so callers hold exclusive access before they come
    // here. A lookup that fails with an exception already has its error set and must not reach
    // illegal_move_error.
    if (!guarded([&] { found = game.find_legal(text, move); })) return false;
    if (!found) illegal_move_error(game, text);
    return found;
}

// The legal castling move of a Chess960 game's action CASTLE_SHORT_ACTION or
// CASTLE_LONG_ACTION; false when it is not legal.
bool find_castling(Game& game, unsigned action, ChessMove& move) {
    // The castling moves stand at the end of the list, so the walk runs backwards and stops at the
    // first move of another kind. When none is legal, it ends after a single look. `move` is
    // written only on a match.
    const ChessMove* moves = game.legal_moves();
    for (std::size_t i = game.legal_move_count(); i > 0; --i) {
        const ChessMove m = moves[i - 1];
        if (m.special() != SPECIAL_CASTLE) break;
        if (chess960_action_of(m, game.side_to_move()) == action) {
            move = m;
            return true;
        }
    }
    return false;
}

// The legal move an `action` argument names, or false with TypeError or ValueError set.
bool legal_action_argument(const char* call, Game& game, PyObject* object, ChessMove& move) {
    unsigned action;
    // The upper bound comes from the game itself, since a Chess960 game accepts more action
    // numbers than a standard one.
    if (!action_argument(call, "action", object, game.action_count(), action)) return false;
    const Colour side = game.side_to_move();
    ChessMove decoded;
    bool found = false;
    if (!guarded([&] {
            // Numbers from ACTION_COUNT up are the Chess960 castling actions, which move_of_action
            // is not asked to decode.
            if (action >= ACTION_COUNT) {
                found = find_castling(game, action, move);
                return;
            }
            const Bitboard pawns = game.board().bitboards[piece(side, PAWN)];
            // Decoding depends on the side to move and its pawns and yields only a candidate.
            // find_legal then confirms it and fills `move` with the game's own legal move, whose
            // special() the next test relies on.
            found = move_of_action(action, side, pawns, decoded) && game.find_legal(decoded, move);
            // A Chess960 castling move has an action of its own, not the king's.
            if (found && game.chess960() && move.special() == SPECIAL_CASTLE) found = false;
        })) {
        return false;
    }
    // Reached without an exception pending, so the ValueError is set here. The position is
    // included because the same number can name a legal move in one position and none in another.
    if (!found) {
        const std::string fen = game.fen();
        PyErr_Format(PyExc_ValueError, "Illegal action: %u names no legal move in %s", action,
                     fen.c_str());
    }
    return found;
}

// Access is claimed before the move is looked up and held until it has been played, so the
// position in which it was found legal is the one it is pushed on. A refused move leaves the game
// as it was.
PyObject* game_push(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* move_object;
    if (!bind_one("Game.push", "move", true, Arguments::fast(args, nargs, kwnames), move_object)) {
        return nullptr;
    }
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    Game& game = as_game(self)->game;
    ChessMove move;
    if (!legal_move_argument("Game.push", game, move_object, move)) return nullptr;
    if (!guarded([&] { game.push(move); })) return nullptr;
    Py_RETURN_NONE;
}

// Works as push does, but finds the move by its action number, read from the side to move at the
// time of the call.
PyObject* game_push_action(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    PyObject* action_object;
    if (!bind_one("Game.push_action", "action", true, Arguments::fast(args, nargs, kwnames),
                  action_object)) {
        return nullptr;
    }
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    Game& game = as_game(self)->game;
    ChessMove move;
    if (!legal_action_argument("Game.push_action", game, action_object, move)) return nullptr;
    if (!guarded([&] { game.push(move); })) return nullptr;
    Py_RETURN_NONE;
}

// Takes back the last move and returns it as text, so a caller can play it again with push. An
// exception thrown by pop, rather than a move, ends the call with an error.
PyObject* game_pop(PyObject* self, PyObject*) {
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    ChessMove move;
    if (!guarded([&] { move = as_game(self)->game.pop(); })) return nullptr;
    return rl_objects.texts.text(move);
}

// Exclusive access is needed although nothing is played, because asking for the legal moves may
// make the game list them. It is held until the Python list has been built from `moves`.
PyObject* game_legal_moves(PyObject* self, PyObject*) {
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    Game& game = as_game(self)->game;
    std::size_t count = 0;
    const ChessMove* moves = nullptr;
    if (!guarded([&] {
            count = game.legal_move_count();
            moves = game.legal_moves();
        })) {
        return nullptr;
    }
    return rl_objects.texts.list(moves, count);
}

// Lists the moves played so far, oldest first. Plies are numbered from 1 and list slots from 0, so
// move_at(1) goes into slot 0; a game without moves gives an empty list.
PyObject* game_moves(PyObject* self, PyObject*) {
    SharedAccess access(as_game(self)->access);
    if (!access) return nullptr;
    const Game& game = as_game(self)->game;
    Ref list(PyList_New(static_cast<Py_ssize_t>(game.ply_count())));
    if (!list) return nullptr;
    for (std::size_t i = 1; i <= game.ply_count(); ++i) {
        // PyList_SET_ITEM takes over the new reference that text() returns, so none is released
        // here.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i - 1),
                        rl_objects.texts.text(game.move_at(i)));
    }
    return list.release();
}

// A rule's answer as a bool; the rules may list the position's moves, so they need the game
// exclusively.
template <typename Rule>
PyObject* game_answer(PyObject* self, Rule rule) {
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    bool answer = false;
    // `rule` runs inside guarded because listing moves may throw; `answer` is used only when it
    // did not.
    if (!guarded([&] { answer = rule(as_game(self)->game); })) return nullptr;
    return PyBool_FromLong(answer);
}

PyObject* game_is_check(PyObject* self, PyObject*) {
    return game_answer(self, [](Game& g) { return g.is_check(); });
}

PyObject* game_is_insufficient_material(PyObject* self, PyObject*) {
    return game_answer(self, [](Game& g) { return g.is_insufficient_material(); });
}

PyObject* game_can_claim_draw(PyObject* self, PyObject*) {
    return game_answer(self, [](Game& g) { return g.can_claim_draw(); });
}

// claim_draw is false by default, so a draw that has to be claimed is counted only on request. The
// flag is read before access is claimed.
PyObject* game_outcome(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Parameter parameters[] = {{"claim_draw", false, false}};
    PyObject* claim_object;
    if (!bind("Game.outcome", parameters, 1, Arguments::fast(args, nargs, kwnames),
              &claim_object)) {
        return nullptr;
    }
    bool claim_draw = false;
    if (claim_object && !flag_argument("Game.outcome", "claim_draw", claim_object, claim_draw)) {
        return nullptr;
    }
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    Outcome outcome;
    if (!guarded([&] { outcome = as_game(self)->game.outcome(claim_draw); })) return nullptr;
    // An Outcome that tests false means the game goes on, which Python sees as None.
    if (!outcome) Py_RETURN_NONE;
    return new_outcome(outcome);
}

// side_name hands out a string that it keeps, so a new reference is made for the caller.
PyObject* game_turn(PyObject* self, PyObject*) {
    SharedAccess access(as_game(self)->access);
    if (!access) return nullptr;
    return Py_NewRef(side_name(as_game(self)->game.side_to_move()));
}

PyObject* game_fen(PyObject* self, PyObject*) {
    SharedAccess access(as_game(self)->access);
    if (!access) return nullptr;
    // Building the text may throw, for want of memory for instance; guarded then gives null with
    // the error set instead of letting the exception cross into the interpreter.
    return guarded([&]() -> PyObject* {
        const std::string fen = as_game(self)->game.fen();
        return ascii_string(fen.data(), fen.size());
    });
}

// Gives an expression that makes a game at the current position, with chess960=True where it
// applies, since the FEN alone would be read under standard rules. The moves played are not part
// of it.
PyObject* game_repr(PyObject* self) {
    SharedAccess access(as_game(self)->access);
    if (!access) return nullptr;
    return guarded([&]() -> PyObject* {
        const Game& game = as_game(self)->game;
        const std::string fen = game.fen();
        if (game.chess960()) return PyUnicode_FromFormat("Game('%s', chess960=True)", fen.c_str());
        return PyUnicode_FromFormat("Game('%s')", fen.c_str());
    });
}

PyObject* game_shredder_fen(PyObject* self, PyObject*) {
    SharedAccess access(as_game(self)->access);
    if (!access) return nullptr;
    return guarded([&]() -> PyObject* {
        const std::string fen = as_game(self)->game.shredder_fen();
        return ascii_string(fen.data(), fen.size());
    });
}

PyObject* game_board(PyObject* self, PyObject*) {
    SharedAccess access(as_game(self)->access);
    if (!access) return nullptr;
    const Game& game = as_game(self)->game;
    if (game.chess960()) {
        // A zelto_chess.Board plays standard chess: the position alone, without the Chess960
        // rights it cannot hold.
        return new_board_object(rl_objects.board_type, [&] {
            // Clearing the CASTLE_MASK bits drops every castling right, whereas the pieces and the
            // remaining flags are kept.
            return Board(game.board().bitboards, game.board().flags & ~CASTLE_MASK);
        });
    }
    // The return type is spelled out so that the lambda hands over a reference; without it, the
    // board would be copied once more on the way.
    return new_board_object(rl_objects.board_type,
                            [&]() -> const Board& { return as_game(self)->game.board(); });
}

// The shared claim lasts until the copy is complete, so no exclusive call can change the source
// halfway. The explicit reference type avoids an extra temporary Game.
PyObject* game_copy(PyObject* self, PyObject*) {
    SharedAccess access(as_game(self)->access);
    if (!access) return nullptr;
    return new_game_object(Py_TYPE(self), [&]() -> const Game& { return as_game(self)->game; });
}

// A game pickles as the FEN it was made from and the moves played since, which __setstate__
// plays again.
PyObject* game_reduce(PyObject* self, PyObject*) {
    SharedAccess access(as_game(self)->access);
    if (!access) return nullptr;
    const Game& game = as_game(self)->game;
    // The root position is stored, not the current one: the moves are replayed from it, and they
    // would not fit a position in which they had already been played.
    Ref root(guarded([&]() -> PyObject* {
        const std::string fen = game.root_fen();
        return ascii_string(fen.data(), fen.size());
    }));
    if (!root) return nullptr;
    Ref moves(PyTuple_New(static_cast<Py_ssize_t>(game.ply_count())));
    if (!moves) return nullptr;
    for (std::size_t i = 1; i <= game.ply_count(); ++i) {
        PyTuple_SET_ITEM(moves.get(), static_cast<Py_ssize_t>(i - 1),
                         rl_objects.texts.text(game.move_at(i)));
    }
    if (game.chess960()) {
        // Made again as Game(fen, chess960=True): through copyreg's keyword constructor.
        Ref copyreg(PyImport_ImportModule("copyreg"));
        if (!copyreg) return nullptr;
        Ref make(PyObject_GetAttrString(copyreg.get(), "__newobj_ex__"));
        if (!make) return nullptr;
        // The result has the form (make, (Game, (fen,), {"chess960": True}), moves). The flag has
        // to travel as a keyword, which a plain argument tuple cannot carry. Py_BuildValue takes
        // references of its own, so the local ones may go.
        return Py_BuildValue("O(O(O){sO})O", make.get(), reinterpret_cast<PyObject*>(Py_TYPE(self)),
                             root.get(), "chess960", Py_True, moves.get());
    }
    // A standard game after e2e4 and e7e5 gives (Game, (root fen,), ("e2e4", "e7e5")). The third
    // item becomes the argument of __setstate__.
    return Py_BuildValue("O(O)O", reinterpret_cast<PyObject*>(Py_TYPE(self)), root.get(),
                         moves.get());
}

// Plays the moves of a state, all or none: a move that is not legal takes the others back.
PyObject* game_setstate(PyObject* self, PyObject* state) {
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    Ref moves(PySequence_Fast(state, "Game.__setstate__() argument must be a sequence of moves"));
    if (!moves) return nullptr;
    Game& game = as_game(self)->game;
    // The game may already hold moves when a state is applied, so the starting count is noted and
    // only moves beyond it are taken back. With 3 plies played and a state whose fourth move is
    // illegal, the game reaches 6 and is popped back to 3.
    const std::size_t before = game.ply_count();
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(moves.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        ChessMove move;
        // Each text is matched in the position left by the moves before it, so checking and
        // pushing must alternate; the list cannot be checked as a whole beforehand.
        if (!legal_move_argument("Game.__setstate__", game,
                                 PySequence_Fast_GET_ITEM(moves.get(), i), move) ||
            !guarded([&] { game.push(move); })) {
            while (game.ply_count() > before) game.pop();
            return nullptr;
        }
    }
    Py_RETURN_NONE;
}

// Copies exactly as copy() does. The memo dictionary that Python passes in is left unread.
PyObject* game_deepcopy(PyObject* self, PyObject*) { return game_copy(self, nullptr); }

// side_to_move is read here, while `out` is handed on as it came, null when absent, for
// planes_result to deal with. Only the board is read, so shared access is enough.
PyObject* game_planes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Parameter parameters[] = {{"out"}, {"side_to_move", false, false}};
    PyObject* values[2];
    if (!bind("Game.planes", parameters, 2, Arguments::fast(args, nargs, kwnames), values)) {
        return nullptr;
    }
    bool side_to_move = false;
    if (values[1] && !flag_argument("Game.planes", "side_to_move", values[1], side_to_move)) {
        return nullptr;
    }
    SharedAccess access(as_game(self)->access);
    if (!access) return nullptr;
    return planes_result("Game.planes", as_game(self)->game.board(), values[0], side_to_move);
}

// Returns the numbers of the legal moves as a new int64 array, which is empty when there is no
// legal move. Listing the moves calls for exclusive access.
PyObject* game_legal_actions(PyObject* self, PyObject*) {
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    Game& game = as_game(self)->game;
    std::size_t count = 0;
    if (!guarded([&] { count = game.legal_move_count(); })) return nullptr;
    std::uint32_t actions[MAX_CANDIDATES];
    const ChessMove* moves = game.legal_moves();
    // A Chess960 game's castling moves, last in its list, have the two highest actions.
    std::size_t castles = 0;
    if (game.chess960()) {
        while (castles < count && moves[count - 1 - castles].special() == SPECIAL_CASTLE) {
            ++castles;
        }
    }
    // Only the moves before the castling ones are sorted here. With 30 legal moves of which 2
    // castle, sorted_actions fills entries 0 to 27 and the loop below fills 28 and 29. In a
    // standard game `castles` stays 0 and the whole list is sorted.
    sorted_actions(moves, count - castles, game.side_to_move(), actions);
    for (std::size_t k = 0; k < castles; ++k) {
        actions[count - castles + k] =
            chess960_action_of(moves[count - castles + k], game.side_to_move());
    }
    PyObject* result = new_array({static_cast<npy_intp>(count)}, NPY_INT64);
    if (!result) return nullptr;
    auto* out = static_cast<std::int64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result)));
    // The actions are held as 32-bit values and must be widened one by one; a block copy would not
    // fit the int64 elements.
    for (std::size_t i = 0; i < count; ++i) out[i] = actions[i];
    return result;
}

PyObject* game_legal_mask(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    // These dtypes all take one byte per element, which is why the mask can be written through a
    // uint8 pointer whichever one the caller chose. The closing -1 ends the list.
    static const int mask_dtypes[] = {NPY_INT8, NPY_UINT8, NPY_BOOL, -1};
    PyObject* out_object;
    if (!bind_one("Game.legal_mask", "out", false, Arguments::fast(args, nargs, kwnames),
                  out_object)) {
        return nullptr;
    }
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    Game& game = as_game(self)->game;
    const npy_intp width = game.action_count();
    Ref result;
    std::uint8_t* data;
    // None counts as no array given. A caller's array must match the width exactly, which is
    // larger in a Chess960 game than in a standard one.
    if (out_object && out_object != Py_None) {
        data = checked_out({"Game.legal_mask", "int8, uint8 or bool", mask_dtypes, {width}},
                           out_object);
        if (!data) return nullptr;
        // The caller's own array is returned, so it needs a reference of its own to give away,
        // just as a new array has.
        result = Ref::borrow(out_object);
    } else {
        result = Ref(new_array({width}, NPY_INT8));
        if (!result) return nullptr;
        data = static_cast<std::uint8_t*>(
            PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get())));
    }
    std::size_t count = 0;
    // The moves are listed before anything is written, so a failure here leaves the caller's array
    // with its old contents.
    if (!guarded([&] { count = game.legal_move_count(); })) return nullptr;
    // Zeroing is needed in both cases: a new array is not initialised, and a reused one still
    // holds the ones of an earlier position.
    std::memset(data, 0, static_cast<std::size_t>(width));
    const ChessMove* moves = game.legal_moves();
    // The encoding is chosen by the game and not by the move, so that castling sets its separate
    // entry in a Chess960 game.
    if (game.chess960()) {
        for (std::size_t i = 0; i < count; ++i) {
            data[chess960_action_of(moves[i], game.side_to_move())] = 1;
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) data[action_of(moves[i], game.side_to_move())] = 1;
    }
    return result.release();
}

// The move must be legal in the current position, not merely well formed. The number is relative
// to the side to move, and nothing is played.
PyObject* game_action_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    PyObject* move_object;
    if (!bind_one("Game.action_of", "move", true, Arguments::fast(args, nargs, kwnames),
                  move_object)) {
        return nullptr;
    }
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    Game& game = as_game(self)->game;
    ChessMove move;
    if (!legal_move_argument("Game.action_of", game, move_object, move)) return nullptr;
    if (game.chess960()) {
        return PyLong_FromUnsignedLong(chess960_action_of(move, game.side_to_move()));
    }
    return PyLong_FromUnsignedLong(action_of(move, game.side_to_move()));
}

// Goes the opposite way to action_of: a number that names a legal move gives its coordinate text,
// and one that names none is a ValueError. The game stays as it is.
PyObject* game_move_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* action_object;
    if (!bind_one("Game.move_of", "action", true, Arguments::fast(args, nargs, kwnames),
                  action_object)) {
        return nullptr;
    }
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    ChessMove move;
    if (!legal_action_argument("Game.move_of", as_game(self)->game, action_object, move)) {
        return nullptr;
    }
    return rl_objects.texts.text(move);
}

// ---- SAN: Game.san(move) and Game.push_san(text)

PyObject* game_san(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* move_object;
    if (!bind_one("Game.san", "move", true, Arguments::fast(args, nargs, kwnames), move_object)) {
        return nullptr;
    }
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    Game& game = as_game(self)->game;
    ChessMove move;
    if (!legal_move_argument("Game.san", game, move_object, move)) return nullptr;
    return guarded([&]() -> PyObject* {
        char text[SAN_TEXT_MAX];
        // The legal moves are passed in because SAN depends on them: when two knights can reach
        // the same square, the text must say which one moves.
        const std::size_t size = write_san(game.board(), game.generator(), game.legal_moves(),
                                           game.legal_move_count(), move, text);
        // The text is built from the returned length, so the buffer needs no terminating null.
        return ascii_string(text, size);
    });
}

// The ValueError for a SAN text that names no one legal move.
void san_error(Game& game, std::string_view text, const SanMatch& match) {
    Ref shown(utf8_string(text));
    if (!shown) return;
    const std::string fen = game.fen();
    switch (match.status) {
        case SanStatus::malformed:
            PyErr_Format(PyExc_ValueError,
                         "Invalid chess move: %R is not a move in SAN (such as 'e4', 'Nf3', "
                         "'exd5', 'O-O' or 'e8=Q')",
                         shown.get());
            break;
        case SanStatus::null_move:
            PyErr_Format(PyExc_ValueError,
                         "Invalid chess move: %R is a null move, which a game cannot play",
                         shown.get());
            break;
        // Two legal moves fit the text, and both are shown in coordinate form so that the caller
        // can see what to add. For knights on b1 and f3 that can both go to d2, "Nd2" could be
        // b1d2 or f3d2.
        case SanStatus::ambiguous:
            PyErr_Format(PyExc_ValueError, "Ambiguous move: %R could be %s or %s in %s",
                         shown.get(), match.move.text().c_str(), match.other.text().c_str(),
                         fen.c_str());
            break;
        case SanStatus::unnamed_promotion:
            PyErr_Format(PyExc_ValueError,
                         "Illegal move: %R promotes without naming the piece (such as %s) in %s",
                         shown.get(), match.move.text().c_str(), fen.c_str());
            break;
        // The remaining failures are texts that read as SAN but match no legal move.
        default:
            PyErr_Format(PyExc_ValueError, "Illegal move: %R is not legal in %s", shown.get(),
                         fen.c_str());
    }
}

PyObject* game_push_san(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    PyObject* text_object;
    if (!bind_one("Game.push_san", "san", true, Arguments::fast(args, nargs, kwnames),
                  text_object)) {
        return nullptr;
    }
    // The text is converted before access is claimed, so an argument of the wrong type fails
    // without touching the game.
    std::string_view text;
    if (!text_argument("Game.push_san", "san", text_object, text)) return nullptr;
    ExclusiveAccess access(as_game(self)->access);
    if (!access) return nullptr;
    Game& game = as_game(self)->game;
    SanMatch match;
    if (!guarded([&] {
            // The annotation is taken off for parsing only; san_error receives the text as the
            // caller wrote it.
            match = parse_san(game.board(), game.legal_moves(), game.legal_move_count(),
                              without_annotation(text), game.chess960());
        })) {
        return nullptr;
    }
    if (match.status != SanStatus::found) {
        san_error(game, text, match);
        return nullptr;
    }
    // parse_san picked the move from the legal list under the same exclusive access, so it can be
    // pushed without another lookup.
    if (!guarded([&] { game.push(match.move); })) return nullptr;
    // Returns the move in coordinate form, not SAN: in the start position "e4" gives "e2e4".
    return rl_objects.texts.text(match.move);
}

// ---- end of SAN

PyObject* game_halfmove_clock(PyObject* self, void*) {
    SharedAccess access(as_game(self)->access);
    if (!access) return nullptr;
    return PyLong_FromUnsignedLong(as_game(self)->game.halfmove_clock());
}

// Read from the game at each access, so the value follows every push and pop.
PyObject* game_fullmove_number(PyObject* self, void*) {
    SharedAccess access(as_game(self)->access);
    if (!access) return nullptr;
    return PyLong_FromUnsignedLong(as_game(self)->game.fullmove_number());
}

PyObject* game_chess960(PyObject* self, void*) {
    SharedAccess access(as_game(self)->access);
    if (!access) return nullptr;
    return PyBool_FromLong(as_game(self)->game.chess960());
}

// The flags must agree with each function's signature: METH_FASTCALL with METH_KEYWORDS for those
// that take an argument array and keyword names, METH_NOARGS or METH_O for those with two
// parameters. The part of each text before the "--" line becomes the signature that inspect shows.
// The null entry ends the table.
PyMethodDef game_methods[] = {
    {"chess960_start", fastcall_method(game_chess960_start),
     METH_FASTCALL | METH_KEYWORDS | METH_CLASS, "chess960_start($cls, index)\n--\n\n"},
    {"shredder_fen", game_shredder_fen, METH_NOARGS, "shredder_fen($self)\n--\n\n"},
    {"push", fastcall_method(game_push), METH_FASTCALL | METH_KEYWORDS,
     "push($self, move)\n--\n\n"},
    {"pop", game_pop, METH_NOARGS, "pop($self)\n--\n\n"},
    {"legal_moves", game_legal_moves, METH_NOARGS, "legal_moves($self)\n--\n\n"},
    {"moves", game_moves, METH_NOARGS, "moves($self)\n--\n\n"},
    {"is_check", game_is_check, METH_NOARGS, "is_check($self)\n--\n\n"},
    {"is_insufficient_material", game_is_insufficient_material, METH_NOARGS,
     "is_insufficient_material($self)\n--\n\n"},
    {"can_claim_draw", game_can_claim_draw, METH_NOARGS, "can_claim_draw($self)\n--\n\n"},
    {"outcome", fastcall_method(game_outcome), METH_FASTCALL | METH_KEYWORDS,
     "outcome($self, *, claim_draw=False)\n--\n\n"},
    {"turn", game_turn, METH_NOARGS, "turn($self)\n--\n\n"},
    {"fen", game_fen, METH_NOARGS, "fen($self)\n--\n\n"},
    {"board", game_board, METH_NOARGS, "board($self)\n--\n\n"},
    {"copy", game_copy, METH_NOARGS, "copy($self)\n--\n\n"},
    {"planes", fastcall_method(game_planes), METH_FASTCALL | METH_KEYWORDS,
     "planes($self, out=None, *, side_to_move=False)\n--\n\n"},
    {"legal_actions", game_legal_actions, METH_NOARGS, "legal_actions($self)\n--\n\n"},
    {"legal_mask", fastcall_method(game_legal_mask), METH_FASTCALL | METH_KEYWORDS,
     "legal_mask($self, out=None)\n--\n\n"},
    {"action_of", fastcall_method(game_action_of), METH_FASTCALL | METH_KEYWORDS,
     "action_of($self, move)\n--\n\n"},
    {"move_of", fastcall_method(game_move_of), METH_FASTCALL | METH_KEYWORDS,
     "move_of($self, action)\n--\n\n"},
    {"push_action", fastcall_method(game_push_action), METH_FASTCALL | METH_KEYWORDS,
     "push_action($self, action)\n--\n\n"},
    {"__reduce__", game_reduce, METH_NOARGS, "__reduce__($self)\n--\n\n"},
    {"__setstate__", game_setstate, METH_O, "__setstate__($self, state, /)\n--\n\n"},
    {"__copy__", game_copy, METH_NOARGS, "__copy__($self)\n--\n\n"},
    {"__deepcopy__", game_deepcopy, METH_O, "__deepcopy__($self, memo, /)\n--\n\n"},
    {"san", fastcall_method(game_san), METH_FASTCALL | METH_KEYWORDS, "san($self, move)\n--\n\n"},
    {"push_san", fastcall_method(game_push_san), METH_FASTCALL | METH_KEYWORDS,
     "push_san($self, san)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make these attributes read-only; assigning to one raises AttributeError.
PyGetSetDef game_getset[] = {
    {"halfmove_clock", game_halfmove_clock, nullptr, nullptr, nullptr},
    {"fullmove_number", game_fullmove_number, nullptr, nullptr, nullptr},
    {"chess960", game_chess960, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no init slot: game_new does all the work, so an object is complete as soon as it
// exists, and calling __init__ again cannot reset a game.
PyType_Slot game_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(game_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(game_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(game_repr)},
    {Py_tp_methods, game_methods},
    {Py_tp_getset, game_getset},
    {Py_tp_doc,
     const_cast<char*>("Game(fen=\"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\", *, "
                       "chess960=False)\n--\n\n")},
    {0, nullptr},
};

// The dotted name supplies __module__, by which pickle finds the class again. Without
// Py_TPFLAGS_BASETYPE the class cannot be subclassed, and without the GC flag game_dealloc has no
// untracking to do.
PyType_Spec game_spec = {
    "zelto_rl.Game", sizeof(GameObject), 0, Py_TPFLAGS_DEFAULT, game_slots,
};

// The order is fixed by new_outcome, which fills slot 0 with the termination and slot 1 with the
// winner.
PyStructSequence_Field outcome_fields[] = {
    {"termination", "how the game ended: \"checkmate\", \"stalemate\", ..."},
    {"winner", "\"white\" or \"black\", or None for a draw"},
    {nullptr, nullptr},
};

// The 2 is the number of fields visible in the tuple and must follow outcome_fields when that
// changes.
PyStructSequence_Desc outcome_desc = {
    "zelto_rl.Outcome",
    "How a game ended: its termination and its winner (None for a draw).",
    outcome_fields,
    2,
};

}  // namespace

// Builds the tuple from a finished game's outcome; outcome_type must already have been made. If
// the termination string cannot be made, the half-filled tuple is dropped.
PyObject* new_outcome(const Outcome& outcome) {
    Ref result(PyStructSequence_New(rl_objects.outcome_type));
    if (!result) return nullptr;
    PyObject* termination = PyUnicode_InternFromString(termination_name(outcome.termination));
    if (!termination) return nullptr;
    PyStructSequence_SET_ITEM(result.get(), 0, termination);
    // The winner is looked at only when the outcome is decisive. SET_ITEM takes over a reference,
    // so the borrowed name or None gets a new one first.
    PyStructSequence_SET_ITEM(result.get(), 1,
                              Py_NewRef(outcome.decisive ? side_name(outcome.winner) : Py_None));
    return result.release();
}

PyObject* make_game_type() { return PyType_FromSpec(&game_spec); }

PyTypeObject* make_outcome_type() { return PyStructSequence_NewType(&outcome_desc); }

}  // namespace zelto::py
