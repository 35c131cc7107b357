// Process-wide objects of the value type. They keep default visibility, so the dynamic loader binds
// every image of the process to one definition of each.
#pragma once

#include <mutex>

#include "vx/cvar/value_inline.h"

namespace vx {

// Serialises console output of the library.
inline std::recursive_mutex _outMutex;

inline const cvar cnull;
inline const cvar cNull;
inline const cvar cnone = cvar::none();
inline const cvar cNone = cvar::none();

inline const cstr _xv_base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace vx
