// The index kinds at positions 3, 11, 19 and on of the instance list (IndexKindsTest.h).
#include "store/IndexKindsTest.h"

namespace vx {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Slice3, IndexKindsTest, InstanceSlice<3>, InstanceName);

} // namespace
} // namespace vx
