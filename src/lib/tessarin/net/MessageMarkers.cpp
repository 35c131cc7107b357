// Marking calls and replies, and finding the reply marker in what arrives.
#include "net/MessageMarkers.h"

namespace vx::rk {

void markMessage(cvar& message, const char* marker) {
    message.ensureMap()[cstr(marker)] = cvar(true);
}

bool takeReplyMarker(cvar& message) {
    cvar& target = message.deref();
    cvar taken(false);
    if (target.tag() == cvar::Map) {
        cvar::map_t& map = target.ensureMap();
        const auto it = map.find(cstr(kReplyMarker));
        if (it != map.end()) {
            taken = std::move(it->second);
            map.erase(it);
        }
    } else if (target.tag() == cvar::Object) {
        taken = target.call(cvar::cfunc("take", cvar(kReplyMarker), cvar(false)));
    }
    return bool(taken);
}

} // namespace vx::rk
