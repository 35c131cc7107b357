// The message of the error that a callable throws, for tests of refusals.
#pragma once

#include <string>
#include <type_traits>

#include "vx/CError.h"

// The message of the vx::CError that `f` throws; "<no error>" when it throws none. With E, the error
// must also be an E (checked by dynamic type): another one gives "<other error type: message>".
template <class E = vx::CError, class F> std::string errorOf(F&& f) {
    static_assert(std::is_base_of_v<vx::CError, E>, "E is one of the library's errors");
    try {
        f();
    } catch (const vx::CError& e) {
        if constexpr (!std::is_same_v<E, vx::CError>)
            if (!dynamic_cast<const E*>(&e)) return "<other error type: " + std::string(e.message()) + ">";
        return e.message();
    }
    return "<no error>";
}

namespace vx::test {
using ::errorOf;
} // namespace vx::test
