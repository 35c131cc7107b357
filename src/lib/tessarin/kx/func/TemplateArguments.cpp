// Template argument lists: each argument read by the type-mode expression parser, which takes a type
// and a constant expression alike; pack expansions become Expand nodes.
#include "kx/KXParser_.h"

namespace vx {

namespace {

// A pack's "..." that the type reader kept at the end of a Type node's modifier text: removed there.
bool takeTrailingEllipsis(cvar& argument) {
    if (!argument.isFunc("Type", 3)) return false;
    cvar& text = argument.asFunction().args[2].deref();
    if (!text.isString()) return false;
    cstr& modifiers = *text.s_;
    if (!modifiers.ends_with("...")) return false;
    modifiers.erase(modifiers.size() - 3);
    return true;
}

} // namespace

cvar::vector_t KXParser_::templateArguments() {
    expect('<');
    skipBlanks_();
    cvar::vector_t arguments;
    if (accept('>')) return arguments;
    for (;;) {
        cvar argument = typeId<false>(false, true, false);
        skipBlanks_();
        if (accept(operatorToken, "...") || takeTrailingEllipsis(argument))
            argument = cvar(cvar::cfunc("Expand", std::move(argument)));
        arguments.push_back(std::move(argument));
        skip();
        if (accept('>')) return arguments;
        expect(',');
        skipBlanks_();
        if (peek() == '>') error("expected a template argument");
    }
}

} // namespace vx
