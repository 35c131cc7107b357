// The tool context of a dialect parser: settings that code outside the parser reaches through the
// thread-local pointer to the context of the parse running on that thread.
#pragma once

#include <cstdint>

#include <vx/cvar.h>

namespace vx {

class KXTool {
public:
    // The flag bits of a "Type" node.
    struct Bits {
        // `const` read before or among the fundamental words.
        static constexpr uint16_t Const = 1;
        // The `unsigned` specifier.
        static constexpr uint16_t Unsigned = 2;
        // `const` written after the type or its modifiers.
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
