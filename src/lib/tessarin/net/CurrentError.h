// Errors of background work kept as exception pointers, always as members of the error family.
#pragma once

#include <exception>

#include "vx/CError.h"

namespace vx::rk {

// The exception being handled, translated into the error family. Call only inside a catch handler.
std::exception_ptr currentError() noexcept;
// `error` as an exception pointer: the exception being handled when it is that very object, else a
// copy that keeps its socket or timeout kind.
std::exception_ptr errorPointer(const CError& error) noexcept;

} // namespace vx::rk
