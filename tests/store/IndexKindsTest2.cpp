// The index kinds at positions 2, 10, 18 and on of the instance list (IndexKindsTest.h).
#include "store/IndexKindsTest.h"

namespace vx {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Slice2, IndexKindsTest, InstanceSlice<2>, InstanceName);

} // namespace
} // namespace vx
