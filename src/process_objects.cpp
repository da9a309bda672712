/*
 * Defines the one global process_objects, which lives for the whole process.
 */
#include "process_objects.hpp"

namespace zelto::py {

ProcessObjects process_objects;

}  // namespace zelto::py
