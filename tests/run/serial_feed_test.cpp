// The serial lines' way from the run's thread to a window's.
#include "run/serial_feed.h"

#include <gtest/gtest.h>
#include <string>

namespace pasteurizer {
namespace {

TEST(SerialFeed, ALineLongerThanAPortSendsIsCut) {
    SerialFeed feed;
    feed.serialLine(RunTime{120'000}, std::string(SerialText::longest + 10, 'x'));
    SerialText line;
    ASSERT_TRUE(feed.next(line));
    EXPECT_EQ(line.time, RunTime{120'000});
    EXPECT_EQ(line.line(), std::string(SerialText::longest, 'x'));
    EXPECT_FALSE(feed.next(line));
}

} // namespace
} // namespace pasteurizer
