#pragma once

#include <cstdint>

namespace vesk {

// Raises the process's soft limit of open descriptors to its hard limit, so that many idle
// client connections do not run the process out of descriptors before the system would.
// Gives the soft limit in force afterwards (the old one when raising was refused). Any
// thread; meant for the start of the program.
uint64_t raise_descriptor_limit();

}  // namespace vesk
