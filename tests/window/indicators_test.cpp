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

TEST(Palette, FixedColoursKeepRedInTheLowByteAndSystemColoursTheirIndex) {
    EXPECT_EQ(colour::orange.value, 0x000080FFU);
    EXPECT_EQ(colour::cyan.value, 0x00FFFF00U);
    EXPECT_EQ(colour::darkBlue.value, 0x00C00000U);
    EXPECT_EQ(colour::WindowBackground.value, 0x80000005U);
    EXPECT_EQ(colour::InactiveCaption.value, 0x80000003U);
    EXPECT_TRUE(colour::WindowBackground.isSystem());
    EXPECT_FALSE(colour::white.isSystem());
    EXPECT_EQ(colour::HighlightText.systemIndex(), 14U);
    EXPECT_EQ(colourName(Colour{0x00123456}), "0x00123456");
}

} // namespace
} // namespace pasteurizer
