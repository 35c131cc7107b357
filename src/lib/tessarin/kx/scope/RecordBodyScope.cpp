// The record-body family of the scope loop: the bodies of host structs, unions and classes, in the
// loop and the one-declaration form, and the choice of the body kind for a record definition.
#include "kx/scope/ScopeLoop.h"

namespace vx {

VX_SCOPE_FAMILY(HostStruct)
VX_SCOPE_FAMILY(HostClass)

cvar::cfunc KXParser_::recordBody(bool isClass, const FlagSet& flags, uint64_t baseColumn, const cstr& name) {
    const size_t qualified = name.rfind("::");
    const cstr label = qualified == cstr::npos ? name : cstr(name.substr(qualified + 2));
    const bool gpu = flags.count(cvar(cvar::csym("gpu"))) != 0;
    const bool hybrid = !gpu && flags.count(cvar(cvar::csym("hybrid"))) != 0;
    if (gpu || hybrid) error(cstr(gpu ? "gpu" : "hybrid") + " record bodies are not available yet");
    return isClass ? scope<HostClass>(baseColumn, label) : scope<HostStruct>(baseColumn, label);
}

} // namespace vx
