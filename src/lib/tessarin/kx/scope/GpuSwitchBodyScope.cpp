// The gpu switch-body family of the scope loop: the runs of switch bodies in gpu code, the case
// bodies of their dispatch statements, and the bodies of the statements inside them.
#include "kx/scope/ScopeLoop.h"

namespace vx {

VX_SCOPE_FAMILY(GpuSwitch)

} // namespace vx
