// The per-object access counter and the guards that hold it for the length of one call.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelto::py {

// Any number of shared accesses, or one exclusive access.
struct AccessCounter {
    Py_ssize_t state = 0;  // > 0: shared holders; -1: exclusive holder
};

// Shared access, or RuntimeError "Already mutably borrowed" when it is held exclusively.
class SharedAccess {
public:
    explicit SharedAccess(AccessCounter& counter) {
        if (counter.state < 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return;
        }
        ++counter.state;
        counter_ = &counter;
    }
    SharedAccess(const SharedAccess&) = delete;
    SharedAccess& operator=(const SharedAccess&) = delete;
    ~SharedAccess() {
        if (counter_) --counter_->state;
    }
    explicit operator bool() const { return counter_ != nullptr; }

private:
    AccessCounter* counter_ = nullptr;
};

// Exclusive access, or RuntimeError "Already borrowed" when any access is held.
class ExclusiveAccess {
public:
    explicit ExclusiveAccess(AccessCounter& counter) {
        if (counter.state != 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            return;
        }
        counter.state = -1;
        counter_ = &counter;
    }
    ExclusiveAccess(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;
    ~ExclusiveAccess() {
        if (counter_) counter_->state = 0;
    }
    explicit operator bool() const { return counter_ != nullptr; }

private:
    AccessCounter* counter_ = nullptr;
};

}  // namespace zelto::py
