// Payload pointers of container kinds may be null; such a payload reads as the empty one.
#pragma once

#include "vx/cvar.h"

namespace vx::detail {

template <class T> const T& payloadOr(const T* payload) noexcept {
    static const T empty{};
    return payload ? *payload : empty;
}

} // namespace vx::detail
