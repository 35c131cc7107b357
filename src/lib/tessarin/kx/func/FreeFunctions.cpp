// Free function declarations: "Func" nodes and deduction guides, and the free instances of the
// function declaration template.
#include "kx/func/FunctionHeads.h"

namespace vx {

// Moves its parts out of the head, so the head cannot be read for them afterwards. A plain guide
// has three arguments: signature, guided type and flags. A templated one has five, with the
// template heads and requires clause at the end.
cvar::cfunc KXParser_::deductionGuideNode(FunctionHead& head) {
    if (explicitInstantiation || !head.templateArgs.empty())
        error("a deduction guide cannot be explicitly instantiated or specialized");
    cvar::cfunc node("DeductionGuide", cvar::cfunc(head.name, std::move(head.parameters)),
                     std::move(head.guide), std::move(head.flags));
    // The set belongs to the caller of funcDecl, so it is left definitely empty instead of
    // moved-from.
    head.flags = FlagSet();
    if (!head.templateHeads.isNull()) {
        node.push(std::move(head.templateHeads));
        node.push(std::move(head.requiresClause));
        // The hash must also cover the arguments pushed after construction.
        node.rehash();
    }
    return node;
}

cvar::cfunc KXParser_::freeFunctionNode(FunctionHead& head) {
    // This test comes first because a guide's type is just the void that funcDecl fills in for an
    // untyped head.
    if (!head.guide.isNull()) return deductionGuideNode(head);
    cvar::cfunc node("Func", cvar::cfunc(head.name, std::move(head.parameters)), std::move(head.type),
                     std::move(head.flags));
    head.flags = FlagSet();
    // The three template arguments go in together, so a "Func" node has either three or six
    // arguments.
    if (!head.templateHeads.isNull()) {
        node.push(std::move(head.templateHeads));
        node.push(std::move(head.requiresClause));
        node.push(cvar(std::move(head.templateArgs)));
        head.templateArgs = cvar::vector_t();
        node.rehash();
    }
    return node;
}

#define VX_FREE_FUNCTION_MODE(M)                                                                             \
    template cvar::cfunc KXParser_::funcDecl<KXParser_::M, false>(cvar&, cstr&, cvar&, cvar&, FlagSet&,      \
                                                                  cvar::vector_t&, const cvar&);
VX_FREE_FUNCTION_MODE(NamespaceScope)
VX_KX_STATEMENT_MODES(VX_FREE_FUNCTION_MODE)
#undef VX_FREE_FUNCTION_MODE

} // namespace vx
