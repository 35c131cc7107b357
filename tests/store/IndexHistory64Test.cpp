// The history tests of every index kind over 64-bit row ids (IndexHistoryTest.h).
#include "store/IndexHistoryTest.h"

namespace vx {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Rows64, IndexHistoryTest, WideKinds, InstanceName);

} // namespace
} // namespace vx
