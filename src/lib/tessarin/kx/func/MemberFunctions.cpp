// Member function declarations: "Method", "MethodDef", "Convert" and "ConvertDef" nodes, and the
// member instances of the function declaration template.
#include "kx/func/FunctionHeads.h"

namespace vx {

// Takes the head apart: its parts are moved into the node, so the caller must not read them
// afterwards. An empty name means a conversion function, and a set scope selects the "Def" form
// and becomes the first argument. A "Method" holds signature, type and flags, so its flags sit at
// index 2; a "MethodDef" has them at 3.
cvar::cfunc KXParser_::memberFunctionNode(FunctionHead& head) {
    if (!head.guide.isNull()) return deductionGuideNode(head);
    const bool scoped = !head.scope.isNull();
    cvar::cfunc node(head.name.empty() ? (scoped ? "ConvertDef" : "Convert")
                                       : (scoped ? "MethodDef" : "Method"));
    if (scoped) node.push(cvar(head.scope));
    if (head.name.empty()) {
        // A conversion function carries its constraint among its specifiers and no template arguments.
        if (!head.requiresClause.isNull())
            head.flags.insert(cvar(cvar::cfunc("TemplateRequires", std::move(head.requiresClause))));
        head.requiresClause = cvar();
        node.push(std::move(head.type));
        node.push(cvar(std::move(head.flags)));
        if (!head.templateHeads.isNull()) node.push(std::move(head.templateHeads));
    } else {
        node.push(cvar(cvar::cfunc(head.name, std::move(head.parameters))));
        node.push(std::move(head.type));
        node.push(cvar(std::move(head.flags)));
        // Heads, constraint and arguments go in together or not at all, so a reader can rely on
        // their order; the constraint is pushed even when it is null.
        if (!head.templateHeads.isNull()) {
            node.push(std::move(head.templateHeads));
            node.push(std::move(head.requiresClause));
            node.push(cvar(std::move(head.templateArgs)));
            head.templateArgs = cvar::vector_t();
        }
    }
    // A moved-from set has unspecified contents, so an empty one is assigned for whoever uses the
    // head next.
    head.flags = FlagSet();
    node.rehash();
    return node;
}

// Instantiates the member form, whose second template argument is true, so that callers in other
// source files link against it.
#define VX_MEMBER_FUNCTION_MODE(M)                                                                           \
    template cvar::cfunc KXParser_::funcDecl<KXParser_::M, true>(cvar&, cstr&, cvar&, cvar&, FlagSet&,       \
                                                                 cvar::vector_t&, const cvar&);
VX_MEMBER_FUNCTION_MODE(NamespaceScope)
VX_MEMBER_FUNCTION_MODE(HostStruct)
VX_MEMBER_FUNCTION_MODE(GpuStruct)
VX_MEMBER_FUNCTION_MODE(HybridStruct)
VX_MEMBER_FUNCTION_MODE(HostClass)
VX_MEMBER_FUNCTION_MODE(GpuClass)
VX_MEMBER_FUNCTION_MODE(HybridClass)
VX_MEMBER_FUNCTION_MODE(HostFunction)
VX_MEMBER_FUNCTION_MODE(GpuFunction)
#undef VX_MEMBER_FUNCTION_MODE

} // namespace vx
