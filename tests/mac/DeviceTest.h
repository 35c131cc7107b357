#pragma once
// Tests of the drawing library start from the default device and leave no failure armed.

#include <gtest/gtest.h>

#include "gpu/Device.h"
#include "gpu/Faults.h"

namespace vx::rk::gpu::test {

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = defaultDeviceOptions(); }
    void TearDown() override {
        disarmAllFailures();
        setDefaultDeviceOptions(saved_);
    }
    // The options the test started with.
    DeviceOptions saved_;
};

} // namespace vx::rk::gpu::test
