// The gpu function-body family of the scope loop: gpu function bodies, their nested braced blocks
// and the indented bodies of their pipe loops, read with the gpu expression instance.
#include "kx/scope/ScopeLoop.h"

namespace vx {

VX_SCOPE_FAMILY(GpuFunction)

} // namespace vx
