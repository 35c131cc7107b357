// Compile-time function nodes: `type name<arguments> = value`, the declaration that gives a name
// with template arguments a value.
#include "kx/KXParser_.h"

namespace vx {

cvar::cfunc KXParser_::ctFunc(cvar& type, cstr& name, cvar& templateHeads, cvar& requiresClause,
                              FlagSet& flags, cvar::vector_t& templateArgs, cvar& value) {
    cvar symbol(cvar::csym(std::move(name)));
    name = cstr();
    cvar::cfunc node("CTFunc", std::move(symbol), std::move(type), std::move(templateHeads),
                     std::move(requiresClause), cvar(std::move(flags)), cvar(std::move(templateArgs)),
                     std::move(value));
    flags = FlagSet();
    templateArgs = cvar::vector_t();
    return node;
}

} // namespace vx
