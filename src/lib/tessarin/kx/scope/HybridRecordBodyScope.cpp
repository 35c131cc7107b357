// The hybrid record-body family of the scope loop: the bodies of structs, unions and classes of hybrid
// code, in the loop and the one-declaration form.
#include "kx/scope/ScopeLoop.h"

namespace vx {

VX_SCOPE_FAMILY(HybridStruct)
VX_SCOPE_FAMILY(HybridClass)

} // namespace vx
