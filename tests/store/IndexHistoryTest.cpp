// The history tests of every index kind over 32-bit row ids, and of the hashed kinds (IndexHistoryTest.h).
#include "store/IndexHistoryTest.h"

namespace vx {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Rows32, IndexHistoryTest, NarrowKinds, InstanceName);
INSTANTIATE_TYPED_TEST_SUITE_P(SharedKeys, HashedIndexHistoryTest, HashedKinds, InstanceName);

} // namespace
} // namespace vx
