// Declaration nodes and groups: the node of one declarator, the further declarators after commas with
// the terminator, and the two chained for a simple declaration.
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationModes.h"
#include "kx/decl/DeclarationValues.h"

namespace vx {

namespace {

using detail::writePosition;

} // namespace

// Builds the node of one declarator: a `FunctionType` becomes a function declaration without a
// body, any other type goes to `variableDecl`.
template <KXParser_::Mode M>
cvar KXParser_::declarationNode(cvar type, cstr name, const cvar& templateHeads, const cvar& requiresClause,
                                const FlagSet& flags) {
    // Saved before parsing, because an initializer or parameter list may move `line_` on.
    const uint64_t line = line_;
    cvar result;
    if (type.isFunc("FunctionType", 3)) {
        // `functionDeclarator` works on local copies, so the caller's head, clause and flags are
        // still intact for the declarators after a comma.
        cvar heads = templateHeads, clause = requiresClause;
        FlagSet own = flags;
        cvar::cfunc node =
            functionDeclarator<M>(std::move(type), std::move(name), heads, clause, own, cvar::none(), cvar());
        // The suffix marks a declaration, so `Func` would become `FuncDecl`; the hash has to be
        // renewed after the name changes.
        node.name += "Decl";
        node.rehash();
        result = cvar(std::move(node));
    } else {
        result = variableDecl<M>(std::move(type), std::move(name), templateHeads, requiresClause, flags);
    }
    // The position goes on the first argument as well as on the node, and only when line comments
    // are off.
    if (!lineComments) {
        writePosition(result.asFunction().args[0], fileId, line);
        writePosition(result, fileId, line);
    }
    return result;
}

// Takes the finished first node, reads the declarators after each comma, then the terminator. Each
// one starts again from `base`, so in `T *a, b` the pointer belongs to `a` alone.
template <KXParser_::Mode M>
cvar KXParser_::declarationGroup(cvar first, const cvar& base, const cvar& templateHeads,
                                 const cvar& requiresClause, const FlagSet& flags, uint64_t terminator) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    cvar::vector_t nodes;
    nodes.push_back(std::move(first));
    for (;;) {
        skipBlanks_();
        if (peek() != ',') break;
        ++pos_;
        // Checked only after a comma, so a template head in front of a single entity passes.
        if (!templateHeads.isNull()) error("a template declaration must declare one entity");
        // A declarator must follow the comma, so the list goes on across line ends and comments.
        skip();
        // A fresh copy for each declarator keeps attributes written on one name from reaching the
        // next.
        FlagSet own = flags;
        cstr name;
        cvar type;
        // An unnamed bit-field, as in `T a : 3, : 2`, has no declarator to read: it takes the base
        // type and an empty name, and the colon is left for `declarationNode`.
        if (D.record && peek() == ':') {
            type = base;
        } else {
            cvar attributes = cvar::none();
            type = declarator(cvar(base), name, false, false, nullptr, &attributes, nullptr);
            if (!attributes.isNone()) attributeFlags(own, std::move(attributes.asVector()));
        }
        nodes.push_back(
            declarationNode<M>(std::move(type), std::move(name), templateHeads, requiresClause, own));
    }
    term<M>(terminator);
    // A single node is returned bare, so a `DeclGroup` made here holds at least two declarations.
    if (nodes.size() == 1) return std::move(nodes[0]);
    return cvar(cvar::cfunc("DeclGroup", cvar(std::move(nodes))));
}

// Reads the first declarator with `flags` and the later ones with `baseFlags` when given. The
// first node is built in its own statement because its text must be consumed before the search for
// a comma.
template <KXParser_::Mode M>
cvar KXParser_::variableGroup(cvar type, cstr name, const cvar& base, const cvar& templateHeads,
                              const cvar& requiresClause, const FlagSet& flags, uint64_t terminator,
                              const FlagSet* baseFlags) {
    cvar first = declarationNode<M>(std::move(type), std::move(name), templateHeads, requiresClause, flags);
    return declarationGroup<M>(std::move(first), base, templateHeads, requiresClause,
                               baseFlags ? *baseFlags : flags, terminator);
}

#define VX_DECLARATION_MODE(M)                                                                               \
    template cvar KXParser_::declarationNode<KXParser_::M>(cvar, cstr, const cvar&, const cvar&,             \
                                                           const FlagSet&);                                  \
    template cvar KXParser_::declarationGroup<KXParser_::M>(cvar, const cvar&, const cvar&, const cvar&,     \
                                                            const FlagSet&, uint64_t);                       \
    template cvar KXParser_::variableGroup<KXParser_::M>(cvar, cstr, const cvar&, const cvar&, const cvar&,  \
                                                         const FlagSet&, uint64_t, const FlagSet*);
// The template bodies are in this file, so other source files can link only to the modes
// instantiated here.
VX_KX_EVERY_MODE(VX_DECLARATION_MODE)
#undef VX_DECLARATION_MODE

} // namespace vx
