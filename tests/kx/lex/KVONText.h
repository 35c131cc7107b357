// The KVON writer's text of a value, and symbols to build values from, for the writer's tests.
#pragma once

#include <sstream>
#include <string>

#include "vx/KVONWriter.h"
#include "vx/cvar.h"

namespace vx::test {

// `v` written at the top level, each nesting level indented by `indent`.
inline std::string kvon(const cvar& v, const cstr& indent = cstr()) {
    std::ostringstream os;
    kvonWriter(os, v, indent, 100, false);
    return os.str();
}

inline cvar S(const char* name) {
    return cvar(cvar::csym(cstr(name)));
}

} // namespace vx::test
