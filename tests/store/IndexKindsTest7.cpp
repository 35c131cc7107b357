// The index kinds at positions 7, 15, 23 and on of the instance list (IndexKindsTest.h).
#include "store/IndexKindsTest.h"

namespace vx {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Slice7, IndexKindsTest, InstanceSlice<7>, InstanceName);

} // namespace
} // namespace vx
