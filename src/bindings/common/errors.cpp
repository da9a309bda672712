/*
 * Rethrows the exception being handled to sort it by type, then sets the matching Python error,
 * with one helper building the message str. A ChessError is split further by its kind, and an
 * exception of no known type ends as an internal fault.
 */
#include "bindings/common/errors.hpp"

#include <exception>
#include <new>
#include <string>

#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "common/fault.hpp"

namespace zelto::py {

namespace {

// `prefix` may be null, which leaves the message as it is. If building the str fails, the error
// from that failure stays set instead.
void raise_with_message(PyObject* type, const char* prefix, const std::string& message) {
    if (!type) return;  // making the fault class failed and set its own error
    Ref text(utf8_string(message));
    if (text && prefix) text = Ref(PyUnicode_FromFormat("%s%U", prefix, text.get()));
    if (text) PyErr_SetObject(type, text.get());
}

}  // namespace

void set_error_from_exception() noexcept {
    try {
        // A bare rethrow needs an exception in flight: outside a catch block it would end the
        // process.
        throw;
    } catch (const ChessError& e) {
        switch (e.kind()) {
            case ChessError::Kind::invalid_fen:
                raise_with_message(PyExc_ValueError, "Invalid fen: ", e.message());
                break;
            case ChessError::Kind::invalid_move:
                raise_with_message(PyExc_ValueError, "Invalid chess move: ", e.message());
                break;
            case ChessError::Kind::invalid_argument:
                raise_with_message(PyExc_ValueError, nullptr, e.message());
                break;
            case ChessError::Kind::internal_fault:
                raise_with_message(internal_fault_class(), nullptr, e.message());
                break;
        }
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_with_message(internal_fault_class(), nullptr, e.what());
    } catch (...) {
        raise_with_message(internal_fault_class(), nullptr, "Unknown internal fault");
    }
}

}  // namespace zelto::py
