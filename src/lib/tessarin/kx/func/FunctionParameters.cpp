// Function parameter lists: the parameters between the parentheses of a function, constructor, lambda
// or requires expression, with the C-style variadic "..." and the list that holds only void.
#include "kx/KXParser_.h"

namespace vx {

template <KXParser_::Mode M> cvar::vector_t KXParser_::funcParams() {
    cvar::vector_t parameters;
    skip();
    if (accept(')')) return parameters;
    for (;;) {
        if (accept(operatorToken, "...")) {
            parameters.push_back(cvar(cvar::cfunc("Ellipsis")));
            skip();
            expect(')');
            break;
        }
        const uint64_t start = pos_;
        parameters.push_back(cvar(varDef<M, true, true, true>()));
        skip();
        if (accept(',')) {
            skip();
            continue;
        }
        if (accept(')')) break;
        // The comma between parameters is optional; a parameter that reads nothing would never end.
        if (pos_ == start) error("expected parameter declaration");
    }
    // A list of only the type void declares no parameters.
    if (parameters.size() == 1) {
        const cvar& only = parameters[0].deref();
        if (only.isFunc("Var", 1) && only.f_->args[0].isSym("void")) parameters.clear();
    }
    return parameters;
}

template cvar::vector_t KXParser_::funcParams<KXParser_::NamespaceScope>();
template cvar::vector_t KXParser_::funcParams<KXParser_::HostStruct>();
template cvar::vector_t KXParser_::funcParams<KXParser_::GpuStruct>();
template cvar::vector_t KXParser_::funcParams<KXParser_::HybridStruct>();
template cvar::vector_t KXParser_::funcParams<KXParser_::HostClass>();
template cvar::vector_t KXParser_::funcParams<KXParser_::GpuClass>();
template cvar::vector_t KXParser_::funcParams<KXParser_::HybridClass>();
template cvar::vector_t KXParser_::funcParams<KXParser_::HostFunction>();
template cvar::vector_t KXParser_::funcParams<KXParser_::GpuFunction>();
template cvar::vector_t KXParser_::funcParams<KXParser_::HostBlock>();
template cvar::vector_t KXParser_::funcParams<KXParser_::GpuBlock>();
template cvar::vector_t KXParser_::funcParams<KXParser_::HostSwitch>();
template cvar::vector_t KXParser_::funcParams<KXParser_::GpuSwitch>();

} // namespace vx
