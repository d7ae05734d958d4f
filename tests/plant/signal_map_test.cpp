#include "plant/signal_map.h"

#include <gtest/gtest.h>

namespace pasteurizer::signal {
namespace {

// The low nibble carries no signal: every byte of a row decodes alike.
TEST(SignalMap, StatusNibblesDecodeToTheControllersOutputs) {
    struct Row {
        unsigned highNibble;
        ControllerOutputs outputs;
    };
    const Row rows[] = {
        {0x70, {false, false, false, false}}, // nothing connected
        {0x80, {true, true, true, true}},     // every output pulled low
        {0x00, {true, true, true, false}},    // busy low is the chiller off
        {0x60, {true, false, false, false}},  // drain pump alone
        {0x50, {false, true, false, false}},  // inlet valve alone
        {0x30, {false, false, true, false}},  // heater alone
        {0xF0, {false, false, false, true}},  // chiller alone
    };
    for (const Row& row : rows) {
        for (unsigned low = 0; low < 16; ++low) {
            EXPECT_EQ(outputsIn(row.highNibble | low), row.outputs) << std::hex << (row.highNibble | low);
        }
    }
}

TEST(SignalMap, StatusByteForOutputsReadsBackAsThoseOutputs) {
    for (unsigned bits = 0; bits < 16; ++bits) {
        const ControllerOutputs outputs{(bits & 1U) != 0, (bits & 2U) != 0, (bits & 4U) != 0,
                                        (bits & 8U) != 0};
        EXPECT_EQ(outputsIn(statusByteFor(outputs)), outputs) << bits;
    }
    EXPECT_EQ(disconnectedStatus & 0xF0U, 0x70U);
}

} // namespace
} // namespace pasteurizer::signal
