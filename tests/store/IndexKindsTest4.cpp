// The index kinds at positions 4, 12, 20 and on of the instance list (IndexKindsTest.h).
#include "store/IndexKindsTest.h"

namespace vx {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Slice4, IndexKindsTest, InstanceSlice<4>, InstanceName);

} // namespace
} // namespace vx
