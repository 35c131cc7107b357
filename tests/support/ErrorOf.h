// The message of the vx::CError that a callable throws, for tests of refusals.
#pragma once

#include <string>

#include "vx/CError.h"

// The message of the vx::CError that `f` throws, or a marker when it throws none.
template <class F> std::string errorOf(F&& f) {
    try {
        f();
    } catch (const vx::CError& e) {
        return e.message();
    }
    return "<no error>";
}
