// Runs a body so that whatever it throws leaves as a member of the error family.
#pragma once

#include "vx/CError.h"

namespace vx::rk {

template <class F> decltype(auto) translated(F&& body) {
    try {
        return body();
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx::rk
