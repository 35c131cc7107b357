// Requires expressions: `requires (parameters) { requirements }`, met by the expression parser as an
// operand after the keyword.
#include "kx/KXParser_.h"

namespace vx {

namespace {

// A requirement carries the line on which it begins, whatever its parts were stamped with.
void stampRequirement(cvar& requirement, uint64_t line, uint16_t fileId, bool lineComments) noexcept {
    // With line comments on, the existing stamp is left as it is.
    if (lineComments) return;
    cvar& target = requirement.deref();
    target.line_ = uint32_t(line);
    target.fileId_ = fileId;
}

} // namespace

// Expects the `requires` keyword to be consumed already. Without a parameter list the vector stays
// empty, and the node has the same two arguments either way.
cvar KXParser_::requiresDef() {
    skip();
    cvar::vector_t parameters;
    if (accept('(')) parameters = funcParams<HostFunction>();
    skip();
    expect('{');
    cvar::vector_t requirements;
    for (;;) {
        skip();
        if (accept('}')) break;
        // The end test follows the test for `}`, so an unclosed block ends with this error instead
        // of a failure inside the expression parser.
        if (atEnd()) error("expected '}' after requirements");
        const uint64_t line = line_;
        cvar requirement;
        // `{ f(x) } noexcept -> C;` becomes a "CompoundRequirement" of the expression, a flag set
        // with `noexcept`, and the type `C`. Without an arrow the type stays null.
        if (accept('{')) {
            skip();
            cvar expression = expr<false>(false, true, false, false, false, false, false);
            skip();
            expect('}');
            skip();
            FlagSet flags;
            if (acceptKeyword(keywordToken, "noexcept")) flags.insert(cvar(cvar::csym("noexcept")));
            skip();
            cvar type;
            if (accept(operatorToken, "->")) {
                skip();
                type = typeId<false>(false, true, false);
            }
            requirement = cvar(cvar::cfunc("CompoundRequirement", std::move(expression),
                                           cvar(std::move(flags)), std::move(type)));
        } else if (acceptKeyword(keywordToken, "requires")) {
            skip();
            cvar constraint = expr<false>(false, false, false, false, false, false, false);
            requirement = cvar(cvar::cfunc("NestedRequirement", std::move(constraint)));
        } else {
            requirement = expr<false>(false, true, false, false, false, false, false);
            // `typename T::type;` arrives as a "Typename" node with one argument, which is
            // unwrapped into a "TypeRequirement". The count in the test guards the access to
            // `args[0]`.
            if (requirement.isFunc("Typename", 1)) {
                cvar type = std::move(requirement.deref().f_->args[0]);
                requirement = cvar(cvar::cfunc("TypeRequirement", std::move(type)));
            }
        }
        // Stamped last, because the branches above may have wrapped the expression in a new node.
        // The line was taken before the requirement was read.
        stampRequirement(requirement, line, fileId, lineComments);
        requirements.push_back(std::move(requirement));
        skip();
        // The last requirement needs its semicolon too.
        expect(';');
    }
    if (requirements.empty()) error("a requires expression cannot be empty");
    return cvar(
        cvar::cfunc("Requires", cvar(std::move(parameters)), cvar::cfunc("Block", std::move(requirements))));
}

} // namespace vx
