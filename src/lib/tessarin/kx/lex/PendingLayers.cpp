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

// ---- what the scope loops hand to the declaration layers
template <KXParser_::Mode M> void KXParser_::declarationPath(ScopeState& state, cvar&& leadingType) {
    if constexpr (M == NamespaceScope) return namespaceDeclaration(state, std::move(leadingType));
    if constexpr (M == HostFunction || M == GpuFunction || M == HostBlock || M == GpuBlock ||
                  M == HostSwitch || M == GpuSwitch)
        return statementDeclaration<M>(state, std::move(leadingType));
    if constexpr (M >= HostStruct && M <= HybridClass)
        return recordMember<M>(state, std::move(leadingType), false);
    unavailable(*this, "declaration parser");
}
template void KXParser_::declarationPath<KXParser_::NamespaceScope>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::HostStruct>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::GpuStruct>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::HybridStruct>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::HostClass>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::GpuClass>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::HybridClass>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::HostFunction>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::GpuFunction>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::HostBlock>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::HostSwitch>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::GpuBlock>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::GpuSwitch>(ScopeState&, cvar&&);

} // namespace vx
