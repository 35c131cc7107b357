// The index kinds at positions 0, 8, 16 and on of the instance list (IndexKindsTest.h).
#include <string_view>

#include "store/IndexKindsTest.h"

namespace vx {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Slice0, IndexKindsTest, InstanceSlice<0>, InstanceName);

// Each instance runs in one slice: a slice whose source is missing shows here.
TEST(IndexKindsSlices, EveryInstanceRunsInASlice) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    size_t suites = 0;
    for (int i = 0; i < unit.total_test_suite_count(); ++i)
        suites +=
            std::string_view(unit.GetTestSuite(i)->name()).find("/IndexKindsTest/") != std::string_view::npos;
    EXPECT_EQ(suites, kInstanceCount);
}

} // namespace
} // namespace vx
