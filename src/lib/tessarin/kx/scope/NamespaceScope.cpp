// The namespace-scope family of the scope loop: translation units, namespace, linkage and export
// bodies.
#include "kx/scope/ScopeLoop.h"

namespace vx {

VX_SCOPE_FAMILY(NamespaceScope)

} // namespace vx
