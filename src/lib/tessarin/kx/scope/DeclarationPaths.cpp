// The declaration path of each scope kind: what the scope loop hands an item that starts with a type
// or a name.
#include "kx/KXParser_.h"

namespace vx {

template <KXParser_::Mode M> void KXParser_::declarationPath(ScopeState& state, cvar&& leadingType) {
    if constexpr (M == NamespaceScope)
        namespaceDeclaration(state, std::move(leadingType));
    else if constexpr (M >= HostStruct && M <= HybridClass)
        recordMember<M>(state, std::move(leadingType), false);
    else
        statementDeclaration<M>(state, std::move(leadingType));
}
#define VX_DECLARATION_PATH_MODE(M)                                                                          \
    template void KXParser_::declarationPath<KXParser_::M>(ScopeState&, cvar &&);
VX_KX_EVERY_MODE(VX_DECLARATION_PATH_MODE)
#undef VX_DECLARATION_PATH_MODE

} // namespace vx
