/*
 * Defines the per-thread context pointer, initially null, and frees the context's nodes.
 */
#include "kx/lex/KXTool.h"

namespace vx {

thread_local KXTool* KXTool::tool_ = nullptr;

KXTool::~KXTool() {
    for (cvar::cfunc* node : nodes)
        delete node;
}

} // namespace vx
