// Well-formed UTF-8 as RFC 3629 defines it, for texts that must cross the wire as WebSocket text.
#pragma once

#include <string_view>

namespace vx::detail {

// False for overlong forms, surrogates, code points above U+10FFFF, stray continuation bytes, the
// bytes 0xC0, 0xC1 and 0xF5 to 0xFF, and a sequence cut off at the end. The empty text is well formed.
bool isWellFormedUTF8(std::string_view text) noexcept;

} // namespace vx::detail
