// Helpers of the script object tests: objects made by class name, callables, and captured output.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include "support/ErrorOf.h"
#include "vx/cvar.h"

namespace vx::test {

using cfunc = cvar::cfunc;

// An object value made by class name, as an interpreter makes one.
inline cvar makeObject(const char* className, cvar::vector_t args = {}) {
    return cvar(cvar::construct_(className, std::move(args)));
}

inline cvar vec(std::initializer_list<cvar> items) {
    cvar::vector_t v;
    for (const cvar& item : items)
        v.push_back(item);
    return cvar(std::move(v));
}

// The plain text form, which tells integers (3) from floats (3.0).
inline std::string text(const cvar& value) {
    std::ostringstream os;
    value.output(os);
    return os.str();
}

// Whether the held object answers `node`.
inline bool answers(const cvar& object, const cfunc& node) {
    return object.asObject()->has(node);
}

inline cvar oneArgument(std::function<cvar(const cvar&)> f) {
    return cvar(new cvar::Wrap<cvar(const cvar&)>(std::move(f)));
}

inline cvar zeroArgument(std::function<cvar()> f) {
    return cvar(new cvar::Wrap<cvar()>(std::move(f)));
}

// What `body` writes to standard output.
template <class F> std::string stdoutOf(F&& body) {
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
}

} // namespace vx::test
