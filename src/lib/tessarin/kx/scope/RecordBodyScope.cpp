// The record-body family of the scope loop: the bodies of structs, unions and classes of host code, in
// the loop and the one-declaration form. Struct and class bodies of the same code run the same loop;
// what gpu and hybrid bodies do differently are rows of the traits and declaration tables. The gpu and
// hybrid bodies are instantiated in files of their own, so that no unit holds all six.
#include "kx/func/FunctionModes.h"
#include "kx/scope/ScopeLoop.h"

namespace vx {

namespace {
// The record rows of the loop's table and of the function table agree on the kind that reads
// constructor and destructor bodies.
constexpr bool recordRowsAgree() {
    for (unsigned m = KXParser_::HostStruct; m <= KXParser_::HybridClass; ++m)
        if (detail::traits[m].constructorBody != detail::functionModes::rows[m].specialMemberBodies)
            return false;
    return true;
}
static_assert(recordRowsAgree());
} // namespace

VX_SCOPE_FAMILY(HostStruct)
VX_SCOPE_FAMILY(HostClass)

} // namespace vx
