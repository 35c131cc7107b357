// The host function-body family of the scope loop: function bodies, their nested braced blocks and
// the indented bodies of pipe loops.
#include "kx/scope/ScopeLoop.h"

namespace vx {

VX_SCOPE_FAMILY(HostFunction)

} // namespace vx
