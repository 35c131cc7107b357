// Concept definitions: `concept Name = constraint;` after the template head the scope loop holds.
#include "kx/KXParser_.h"

namespace vx {

cvar::cfunc KXParser_::conceptDef(cvar& templateHeads) {
    skip();
    // The defined name, recorded as a declared name.
    token(typeWordToken, 0);
    cstr conceptName = name<true>(false);
    skip();
    expect('=');
    skip();
    cvar constraint = expr<false>(false, false, false, false, false, false, false);
    skip();
    // A newline does not end a concept definition.
    expect(';');
    return cvar::cfunc("Concept", cvar::csym(std::move(conceptName)), std::move(templateHeads),
                       std::move(constraint));
}

} // namespace vx
