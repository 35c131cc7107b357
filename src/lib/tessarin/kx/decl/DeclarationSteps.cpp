// Steps that the declaration paths of namespace scope and of function bodies take alike: the alias
// written `Name => Type`, a constrained placeholder after the type, and a declaration whose declared
// name is replaced by its full (templated or qualified) name.
#include "kx/KXParser_.h"

namespace vx {

// Builds the `Using` node by moving both arguments out of `yields`, so the caller's node is spent
// afterwards.
cvar KXParser_::yieldsAlias(ScopeState& s, cvar::cfunc& yields) {
    // Without template heads the node has three arguments, with them four; the flags come last in
    // both forms, so a reader has to find them by the argument count.
    cvar::cfunc node = s.templateHeads.isNull()
                           ? cvar::cfunc("Using", std::move(yields.args[0]), std::move(yields.args[1]),
                                         cvar(std::move(s.flags)))
                           : cvar::cfunc("Using", std::move(yields.args[0]), std::move(yields.args[1]),
                                         std::move(s.templateHeads), cvar(std::move(s.flags)));
    // Flags and heads were moved into the node, and the same state goes on to serve the scope, so
    // both are set back to their empty values here.
    s.flags = FlagSet();
    s.templateHeads = cvar();
    return cvar(std::move(node));
}

// Leaves `type` untouched unless a placeholder is ahead. Otherwise the constraint is read as an
// expression, bound to the type, and the two are wrapped together as `ConstrainedType`.
void KXParser_::placeholderType(cvar& type, bool gpu) {
    if (!placeholderAhead()) return;
    // The expression reader takes the gpu choice as a template argument, so the runtime flag
    // selects between two instantiations.
    cvar placeholder = gpu ? expr<true>(true, false, false, false, false, false, false)
                           : expr<false>(true, false, false, false, false, false, false);
    constrainPlaceholder(type, placeholder);
    type = cvar(cvar::cfunc("ConstrainedType", std::move(type), std::move(placeholder)));
}

// With None as `templateArgs` the last part is the bare symbol; any other value, an empty list
// included, gives `Templated`.
cvar KXParser_::scopedName(cvar qualifier, const cstr& name, cvar templateArgs) {
    cvar last = templateArgs.isNone()
                    ? cvar(cvar::csym(name))
                    : cvar(cvar::cfunc("Templated", cvar::csym(name), std::move(templateArgs)));
    return cvar(cvar::cfunc("Scope", std::move(qualifier), std::move(last)));
}

// The node is first built under the plain `name`, which `declarationNode` is given, and only then
// does `fullName` take its place as the first argument.
template <KXParser_::Mode M>
cvar KXParser_::renamedDeclaration(cvar declared, const cstr& name, cvar fullName, ScopeState& s) {
    cvar node = declarationNode<M>(std::move(declared), name, s.templateHeads, s.requiresClause, s.flags);
    node.asFunction().args[0] = std::move(fullName);
    // The argument was replaced inside a finished node, so the hash has to be brought in line with
    // the new content.
    node.asFunction().rehash();
    return node;
}
// The template is defined in this source file, so other translation units link against these
// instantiations; a new mode that uses it needs its own line.
template cvar KXParser_::renamedDeclaration<KXParser_::NamespaceScope>(cvar, const cstr&, cvar, ScopeState&);
template cvar KXParser_::renamedDeclaration<KXParser_::HostFunction>(cvar, const cstr&, cvar, ScopeState&);
template cvar KXParser_::renamedDeclaration<KXParser_::HostBlock>(cvar, const cstr&, cvar, ScopeState&);
template cvar KXParser_::renamedDeclaration<KXParser_::HostSwitch>(cvar, const cstr&, cvar, ScopeState&);
template cvar KXParser_::renamedDeclaration<KXParser_::HostStruct>(cvar, const cstr&, cvar, ScopeState&);
template cvar KXParser_::renamedDeclaration<KXParser_::HostClass>(cvar, const cstr&, cvar, ScopeState&);
template cvar KXParser_::renamedDeclaration<KXParser_::GpuStruct>(cvar, const cstr&, cvar, ScopeState&);
template cvar KXParser_::renamedDeclaration<KXParser_::HybridStruct>(cvar, const cstr&, cvar, ScopeState&);
template cvar KXParser_::renamedDeclaration<KXParser_::GpuClass>(cvar, const cstr&, cvar, ScopeState&);
template cvar KXParser_::renamedDeclaration<KXParser_::HybridClass>(cvar, const cstr&, cvar, ScopeState&);
template cvar KXParser_::renamedDeclaration<KXParser_::GpuFunction>(cvar, const cstr&, cvar, ScopeState&);
template cvar KXParser_::renamedDeclaration<KXParser_::GpuBlock>(cvar, const cstr&, cvar, ScopeState&);
template cvar KXParser_::renamedDeclaration<KXParser_::GpuSwitch>(cvar, const cstr&, cvar, ScopeState&);

} // namespace vx
