// The tool context of a dialect parser: settings that code outside the parser reaches through the
// thread-local pointer to the context of the parse running on that thread.
#pragma once

#include <cstdint>

#include <vx/cvar.h>

namespace vx {

class KXTool {
public:
    struct Bits {
        // `const` written after the type or its modifiers (read by the declarator layer).
        static constexpr uint16_t PostConst = 16;
    };

    uint16_t flags = 1;
    CHashMap<uint64_t, cstr> names;
    // Owned: freed with the context.
    CVector<cvar::cfunc*> nodes;

    KXTool() = default;
    KXTool(const KXTool&) = delete;
    KXTool& operator=(const KXTool&) = delete;
    ~KXTool();

    // The context of the parse running on this thread; null outside a parse.
    static thread_local KXTool* tool_;
};

} // namespace vx
