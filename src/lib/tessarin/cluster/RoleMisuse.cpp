/*
 * Prints the given message to standard error, flushes it and aborts the process.
 */
#include "cluster/RoleMisuse.h"

#include <cstdio>
#include <cstdlib>

namespace vx::rk {

void refuseDestructionInsideCallback(const char* message) noexcept {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

} // namespace vx::rk
