// The host nested-block family of the scope loop: the one statement of a one-line body or of a
// statement head, read with the statement rows of the function body.
#include "kx/scope/ScopeLoop.h"

namespace vx {

VX_SCOPE_FAMILY(HostBlock)

} // namespace vx
