// Small value helpers the declaration readers share.
#pragma once

#include <cstdint>

#include <vx/cvar.h>

namespace vx::detail {

// A word as a symbol value.
inline cvar symbolValue(const char* word) {
    return cvar(cvar::csym(word));
}

// The file id and line in the position bytes of a value, references followed.
inline void writePosition(cvar& value, uint16_t fileId, uint64_t line) noexcept {
    cvar& target = value.deref();
    target.fileId_ = fileId;
    target.line_ = uint32_t(line);
}

} // namespace vx::detail
