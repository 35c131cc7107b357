// What every scope loop shares outside its template: stamping and the nesting message.
#include "kx/KXParser_.h"

namespace vx {

void KXParser_::stampItem(cvar& item, uint64_t line) const noexcept {
    if (lineComments) return;
    cvar& target = item.deref();
    target.line_ = uint32_t(line);
    target.fileId_ = fileId;
}

cstr KXParser_::scopeDepthMessage() {
    return "scope nesting limit exceeded";
}

} // namespace vx
