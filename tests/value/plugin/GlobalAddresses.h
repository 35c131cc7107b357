// The process-wide objects of the value type, as the image that compiles this header sees them.
#pragma once

#include <array>

#include "vx/cvar.h"

namespace {

struct GlobalAddress {
    const char* name;
    const void* address;
};

// Internal linkage: each image keeps its own copy of this table, so it reports the addresses that
// image's references were bound to.
std::array<GlobalAddress, 10> globalAddresses() {
    return {{
        {"vx::_outMutex", &vx::_outMutex},
        {"vx::cvar::CObjectFactory::factoryMap_", &vx::cvar::CObjectFactory::factoryMap_},
        {"vx::cvar::CObjectFactory::factoryMutex_", &vx::cvar::CObjectFactory::factoryMutex_},
        {"vx::cnull", &vx::cnull},
        {"vx::cNull", &vx::cNull},
        {"vx::cnone", &vx::cnone},
        {"vx::cNone", &vx::cNone},
        {"vx::_xv_base64_chars", &vx::_xv_base64_chars},
        {"vx::_xv_error_stream", &vx::_xv_error_stream},
        {"vx::CError::tracing_", &vx::CError::tracing_()},
    }};
}

} // namespace
