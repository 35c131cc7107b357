// Stand-ins for the grammar layers that are not built yet, all in this file. Each fails with a
// positioned parse error naming its layer; a layer replaces its stand-ins here with the real
// definitions in its own files.
#include "kx/KXParser_.h"

namespace vx {

namespace {

[[noreturn]] void unavailable(const KXParser_& parser, const char* layer) {
    parser.error(cstr(layer) + " is not available yet");
}

} // namespace

// ---- points inside the expression parser where another layer takes over
void KXParser_::newDeletePending() const {
    unavailable(*this, "new and delete expressions");
}
void KXParser_::designatedInitializerPending() const {
    unavailable(*this, "designated initializers");
}
void KXParser_::foldExpressionPending() const {
    unavailable(*this, "fold expressions");
}
void KXParser_::callBlockPending() const {
    unavailable(*this, "call blocks");
}
void KXParser_::pipeBlockPending() const {
    unavailable(*this, "pipe blocks");
}
void KXParser_::pipeStatementPending() const {
    unavailable(*this, "pipe statements");
}
void KXParser_::databaseAccessPending() const {
    unavailable(*this, "database access syntax");
}
cvar::vector_t KXParser_::templateArguments() {
    unavailable(*this, "template argument parser");
}

// ---- members of the layers themselves

cvar::vector_t KXParser_::funcArgs() {
    unavailable(*this, "function argument parser");
}

// ---- what the scope loops hand to the declaration layers
template <KXParser_::Mode M> void KXParser_::declarationPath(ScopeState& state, cvar&& leadingType) {
    if constexpr (M == NamespaceScope) return namespaceDeclaration(state, std::move(leadingType));
    unavailable(*this, "declaration parser");
}
template void KXParser_::declarationPath<KXParser_::NamespaceScope>(ScopeState&, cvar&&);

template <KXParser_::Mode M>
cvar::cfunc KXParser_::functionDeclarator(cvar, cstr, cvar&, cvar&, FlagSet&, cvar, cvar) {
    unavailable(*this, "function declarator parser");
}
template <KXParser_::Mode M, bool Member>
cvar KXParser_::funcDecl(cvar&, cstr&, cvar&, cvar&, FlagSet&, cvar::vector_t, cvar) {
    unavailable(*this, "function declarator parser");
}
void KXParser_::namespaceFunction(ScopeState&) const {
    unavailable(*this, "function declarator parser");
}
#define VX_FUNCTION_LAYER_MODE(M, member)                                                                    \
    template cvar::cfunc KXParser_::functionDeclarator<KXParser_::M>(cvar, cstr, cvar&, cvar&, FlagSet&,     \
                                                                     cvar, cvar);                            \
    template cvar KXParser_::funcDecl<KXParser_::M, member>(cvar&, cstr&, cvar&, cvar&, FlagSet&,            \
                                                            cvar::vector_t, cvar);
VX_FUNCTION_LAYER_MODE(NamespaceScope, false)
VX_FUNCTION_LAYER_MODE(HostStruct, true)
VX_FUNCTION_LAYER_MODE(GpuStruct, true)
VX_FUNCTION_LAYER_MODE(HybridStruct, true)
VX_FUNCTION_LAYER_MODE(HostClass, true)
VX_FUNCTION_LAYER_MODE(GpuClass, true)
VX_FUNCTION_LAYER_MODE(HybridClass, true)
#undef VX_FUNCTION_LAYER_MODE

template <KXParser_::Mode M> cvar::cfunc KXParser_::usingDef(uint64_t, cvar&, FlagSet&) {
    unavailable(*this, "using-declaration parser");
}
template cvar::cfunc KXParser_::usingDef<KXParser_::NamespaceScope>(uint64_t, cvar&, FlagSet&);

template <KXParser_::Mode M> cvar KXParser_::typedefDef(uint64_t) {
    unavailable(*this, "typedef parser");
}
template cvar KXParser_::typedefDef<KXParser_::NamespaceScope>(uint64_t);

template <KXParser_::Mode M> void KXParser_::recordItem(ScopeState&, const cstr&) {
    unavailable(*this, "record parser");
}
template void KXParser_::recordItem<KXParser_::NamespaceScope>(ScopeState&, const cstr&);

cvar KXParser_::templateDef(cvar&) {
    unavailable(*this, "template parser");
}
cvar KXParser_::genericDef(cvar&) {
    unavailable(*this, "template parser");
}
cvar::cfunc KXParser_::instantiationDef(uint64_t, uint64_t, FlagSet&) {
    unavailable(*this, "template parser");
}

} // namespace vx
