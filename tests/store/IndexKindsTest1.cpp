// The index kinds at positions 1, 9, 17 and on of the instance list (IndexKindsTest.h).
#include "store/IndexKindsTest.h"

namespace vx {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Slice1, IndexKindsTest, InstanceSlice<1>, InstanceName);

} // namespace
} // namespace vx
