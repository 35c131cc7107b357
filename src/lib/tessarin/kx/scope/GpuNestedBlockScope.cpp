// The gpu nested-block family of the scope loop: the one statement of a one-line body or of a
// statement head in gpu code.
#include "kx/scope/ScopeLoop.h"

namespace vx {

VX_SCOPE_FAMILY(GpuBlock)

} // namespace vx
