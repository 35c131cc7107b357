// The gpu record-body family of the scope loop: the bodies of structs, unions and classes of gpu
// code, in the loop and the one-declaration form.
#include "kx/scope/ScopeLoop.h"

namespace vx {

VX_SCOPE_FAMILY(GpuStruct)
VX_SCOPE_FAMILY(GpuClass)

} // namespace vx
