// The index kinds at positions 5, 13, 21 and on of the instance list (IndexKindsTest.h).
#include "store/IndexKindsTest.h"

namespace vx {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Slice5, IndexKindsTest, InstanceSlice<5>, InstanceName);

} // namespace
} // namespace vx
