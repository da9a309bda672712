// The arguments of VectorEnv's and Search's calls: integers in a range, seeds, threads, one of
// a few names, and the actions of a step as int64 values.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bindings/common/arguments.hpp"
#include "game/game.hpp"

namespace zelto::py {

// integer_argument(call, name, value, low, high, result), an integer from `low` to `high`, is
// the shared converter of bindings/common/arguments.hpp, included here for the calls that
// have always found it in this header.

// A seed: None or absent (`given` false) or an integer from 0 to 2**64 - 1.
bool seed_argument(const char* call, PyObject* value, bool& given, std::uint64_t& seed);

// The threads of a batch object's pool, either argument null when absent: num_threads 0 to
// 1024, 0 for one per vCPU of the process's affinity mask (`threads` left as it is when
// absent), and thread_affinity_offset -1 for no pinning or a position in that mask.
bool threads_arguments(const char* call, PyObject* threads_value, PyObject* offset_value,
                       std::size_t& threads, int& offset);

// A seed from the system's entropy.
std::uint64_t entropy_seed();

// One of `names` (`count` of them), as its index; TypeError or ValueError otherwise.
bool choice_argument(const char* call, const char* name, PyObject* value, const char* const* names,
                     int count, int& chosen);

// `value` as an array of integers (anything NumPy makes an array of), a new reference; null
// with TypeError for an array of another dtype.
PyObject* integer_array(const char* call, const char* name, PyObject* value);

// The actions of a step, one per environment (`out.size()` of them), as int64 values: a
// one-dimensional array of integers or anything NumPy makes one of. `wide` tells that they
// were given as uint64: a value past the int64 range is then kept as its bits, a negative
// int64 (out of range as an action all the same), to be shown as the uint64 it was.
bool actions_argument(const char* call, PyObject* value, std::vector<std::int64_t>& out,
                      bool& wide);

// Start positions: a list (any iterable) of FEN or EPD texts, "startpos" among them for the
// start position, or the path (str, bytes or os.PathLike) of a file of such lines, blank lines
// and "#" comments skipped. A text that is no playable position is a ValueError naming its
// index in the list or its line (from 1) in the file; an empty list or file is one too. With
// `chess960`, the texts are read as Chess960 positions (X-FEN or Shredder-FEN castling).
bool start_positions_argument(const char* call, const char* name, PyObject* value,
                              std::vector<Game>& out, bool chess960 = false);

// Environment ids for send(): a one-dimensional array of integers or anything NumPy makes one
// of, 1 to `most` of them, as int64 values.
bool env_ids_argument(const char* call, PyObject* value, std::size_t most,
                      std::vector<std::int64_t>& out);

}  // namespace zelto::py
