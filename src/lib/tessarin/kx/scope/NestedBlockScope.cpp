// The host nested-block family of the scope loop: the one statement of a one-line body or of a
// statement head.
#include "kx/scope/ScopeLoop.h"

namespace vx {

VX_SCOPE_FAMILY(HostBlock)

} // namespace vx
