#pragma once

// What the tests of the port drivers on fake devices share: the fakes' request logs as lines
// (linesOf), and what a failed start must leave behind.

#include "plant/port_driver.h"
#include "tests/support/text_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pasteurizer::testing {

/// Starts a driver whose device was made to fail: the start fails, its reason holds every wanted part
/// and points to the virtual bench, and afterwards the status register reads nothing and the data
/// register takes nothing. Returns the reason, for what the caller checks beyond.
inline std::string expectStartFails(PortDriver& driver, const std::vector<std::string>& wantedInReason) {
    const auto started = driver.start();
    EXPECT_FALSE(started);
    const std::string reason = started ? std::string() : started.error().message();
    for (const std::string& part : wantedInReason) {
        EXPECT_THAT(reason, ::testing::HasSubstr(part));
    }
    EXPECT_THAT(reason, ::testing::HasSubstr("--port virtual"));
    std::uint32_t value = 0;
    EXPECT_FALSE(driver.read(889, value));
    EXPECT_FALSE(driver.write(888, 112));
    return reason;
}

} // namespace pasteurizer::testing
