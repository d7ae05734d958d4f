/*
 * Drives the output image through a port access object onto a fake port that records each data
 * byte, to check which bytes go out as bits change and what stays in memory when a write fails.
 */
#include "plant/output_image.h"
#include "plant/run_error.h"
#include "tests/support/recording_bench.h"

#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

class OutputImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(port.start());
        image.setAddress(888);
    }

    testing::Log log;
    testing::FakePort port{log};
    Include_dll io{port};
    OutputImage image{io};
};

// Every change writes the whole byte, also when the bit already had the wanted value.
TEST_F(OutputImageTest, EveryChangeWritesTheWholeByte) {
    // From 112, setting D3 adds 8 for 120, D0 adds 1 for 121, and clearing D4 takes off 16 for
    // 105; each repeated call sends the same byte again.
    image.store(signal::resetImage);
    image.set(signal::D3);
    image.set(signal::D3);
    image.set(signal::D0);
    image.clear(signal::D4);
    image.clear(signal::D4);
    image.store(signal::clearedImage);
    EXPECT_EQ(port.dataWrites, (std::vector<int>{112, 120, 120, 121, 105, 105, 0}));
}

TEST_F(OutputImageTest, AFailedWriteKeepsTheNewValueInMemory) {
    image.store(112);
    // 112 with D2 (4) set is 116, so the first store succeeds and the set fails.
    port.failWriteOf = 116;
    EXPECT_THROW(image.set(signal::D2), RunError);
    EXPECT_EQ(image.portD(), 116);
    EXPECT_EQ(port.dataWrites, std::vector<int>{112});
}

} // namespace
} // namespace pasteurizer
