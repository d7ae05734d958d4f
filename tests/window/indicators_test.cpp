#include "window/indicators.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace pasteurizer {
namespace {

// The window finds its elements by these names, so each must be there, once.
TEST(Indicators, EveryIndicatorHasItsOwnName) {
    std::set<std::string_view> names;
    for (int n = 0; n < indicatorCount; ++n) {
        const auto name = indicatorName(static_cast<Indicator>(n));
        EXPECT_FALSE(name.empty()) << n;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_EQ(indicatorName(L(0)), "L(0)");
    EXPECT_EQ(indicatorName(L(21)), "L(21)");
    EXPECT_EQ(indicatorName(DROP(2)), "DROP(2)");
    EXPECT_EQ(indicatorName(Indicator::Shape1), "Shape1");
}

} // namespace
} // namespace pasteurizer
