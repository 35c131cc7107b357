// Parenthesised argument lists outside the expression parser's own calls: initializers in
// parentheses, new-expression initializers, capture arguments and the argument-list entry.
#include "kx/KXParser_.h"

namespace vx {

// Called just after '('; reads through the matching ')'. Commas between arguments are optional and
// one may stand before the ')'.
cvar::vector_t KXParser_::funcArgs() {
    cvar::vector_t arguments;
    skip();
    if (accept(')')) return arguments;
    for (;;) {
        const uint64_t start = pos_;
        arguments.push_back(expr<false>(false, false, false, false, false, false, false));
        skip();
        accept(',');
        skip();
        if (accept(')')) return arguments;
        // An argument that consumed nothing would repeat forever.
        if (pos_ == start) expect(')');
    }
}

} // namespace vx
