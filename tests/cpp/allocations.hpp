// The allocations of the test program: tests/cpp/allocation.cpp replaces operator new with one
// that counts every allocation and, once armed, fails after a given number.
#pragma once

#include <atomic>

namespace zelto::test {

// Allocations still let through before every later one fails; negative: not armed.
extern long allowed_allocations;
// Every allocation made so far.
extern std::atomic<long> allocations_made;

}  // namespace zelto::test
