// The host switch-body family of the scope loop: the runs of switch bodies between their labels, the
// case bodies of dispatch statements, and the bodies of the statements inside them.
#include "kx/scope/ScopeLoop.h"

namespace vx {

VX_SCOPE_FAMILY(HostSwitch)

} // namespace vx
