// The index kinds at positions 6, 14, 22 and on of the instance list (IndexKindsTest.h).
#include "store/IndexKindsTest.h"

namespace vx {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Slice6, IndexKindsTest, InstanceSlice<6>, InstanceName);

} // namespace
} // namespace vx
