/*
 * Clicks the service panel's buttons on a loaded bench and checks both sides of each click: the
 * value written to the port's data register and what the window's indicators show. Start-up leaves
 * 112 in that register, so the tests either clear the image first or count from 112. Scans with
 * chosen controller outputs then show which manual settings the model overrides and which state
 * outlives a clear.
 */
#include "tests/support/recording_bench.h"

#include <functional>
#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

using namespace testing;
using namespace colour;

struct Toggle {
    const char* name;
    void (Pasteurizer::*click)();
    Indicator indicator;
    Colour on;
    // The line's value in the data register, not its position: 8 for D3.
    int bit;
};

// GoogleTest finds this through the argument's type and prints the row's name in place of its raw
// bytes.
void PrintTo(const Toggle& t, std::ostream* os) {
    *os << t.name;
}

class InputToggle : public ::testing::TestWithParam<Toggle> {};

// From the cleared image each click flips its line and its indicator, and writes the whole image.
TEST_P(InputToggle, FlipsItsLineFromTheClearedImage) {
    const Toggle& t = GetParam();
    Bench b;
    b.load();
    // Without this the register would still hold start-up's 112, and the comparison with a single
    // line's value would fail.
    b.plant.ClearModel();

    (b.plant.*t.click)();
    EXPECT_EQ(b.port.dataRegister(), t.bit);
    EXPECT_EQ(b.window.text(t.indicator), "1");
    EXPECT_EQ(b.window.back(t.indicator), t.on);

    (b.plant.*t.click)();
    EXPECT_EQ(b.port.dataRegister(), 0);
    EXPECT_EQ(b.window.text(t.indicator), "0");
    EXPECT_EQ(b.window.back(t.indicator), WindowBackground);
}

INSTANTIATE_TEST_SUITE_P(
    ServicePanel, InputToggle,
    ::testing::Values(Toggle{"D1", &Pasteurizer::D1_Click, Indicator::Text_D1, orange, 2},
                      Toggle{"D2", &Pasteurizer::D2_Click, Indicator::Text_D2, green, 4},
                      Toggle{"D3", &Pasteurizer::D3_Click, Indicator::Text_D3, green, 8},
                      Toggle{"D4", &Pasteurizer::D4_Click, Indicator::Text_D4, green, 16},
                      Toggle{"D5", &Pasteurizer::D5_Click, Indicator::Text_D5, green, 32}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ServicePanel, AfterTheModelResetTheFirstD4ClickOnlyLightsItsBox) {
    Bench b;
    b.load();
    b.plant.D4_Click();
    b.plant.D4_Click();
    b.plant.D4_Click();
    // Start-up writes 112 = 64 + 32 + 16, so D4's 16 is already set. The first click writes the
    // same 112, the second takes 16 off for 96, and the third puts it back.
    EXPECT_EQ(b.port.dataWrites, (std::vector<int>{112, 112, 96, 112}));
}

TEST(ServicePanel, TogglesAddUpOnTheClearedImage) {
    Bench b;
    b.load();
    b.plant.cmd_ResetModel_Click();
    b.plant.D4_Click();
    b.plant.D5_Click();
    // Start-up gives 112 and the reset 0, then D4 adds 16 and D5 adds 32 for 48.
    EXPECT_EQ(b.port.dataWrites, (std::vector<int>{112, 0, 16, 48}));
}

TEST(ServicePanel, AManualLevelSensorOnAnEmptyTankLastsOneTick) {
    Bench b;
    b.load();
    b.plant.D3_Click();
    // 112 from start-up plus 8 for D3; the scan below, with no output on, takes the 8 away again.
    EXPECT_EQ(b.port.dataRegister(), 120);
    b.scan(outputs::none);
    EXPECT_EQ(b.port.dataRegister(), 112);
    EXPECT_EQ(b.window.text(Indicator::Text_D3), "0");
    EXPECT_EQ(b.window.back(Indicator::Text_D3), white);
}

TEST(ClearModel, ClearsTheImageTheLinesAndTheLevelButNotTheRest) {
    Bench b;
    b.load();
    // Five valve ticks raise the level and use up the valve's cue, so there is a column to clear
    // and a latch to keep.
    b.scan(outputs::valve, 5);
    b.plant.D0_Click();
    // Emptied here so that the checks for absent entries below see only what ClearModel does.
    b.log.clear();
    b.sound.commands.clear();

    b.plant.ClearModel();
    EXPECT_EQ(b.port.dataRegister(), 0);
    EXPECT_EQ(b.window.levelColumn(), std::string(22, '.'));
    for (Indicator line : {Indicator::Text_D0, Indicator::Text_D1, Indicator::Text_D2, Indicator::Text_D3,
                           Indicator::Text_D4, Indicator::Text_D5}) {
        EXPECT_EQ(b.window.text(line), "0") << indicatorName(line);
        EXPECT_EQ(b.window.back(line), WindowBackground) << indicatorName(line);
    }
    EXPECT_EQ(b.window.back(Indicator::D0), green) << "the START face waits for the pulse timer";
    EXPECT_TRUE(b.sound.commands.empty()) << "no greeting";
    EXPECT_TRUE(b.entries("text Text_elapse").empty());
    EXPECT_TRUE(b.entries("back LED_HI_LEVEL").empty());

    b.scan(outputs::valve);
    EXPECT_TRUE(b.sound.commands.empty()) << "the valve cue's latch survives";
    // A single step after one valve tick shows that the level itself went back to zero, not just
    // its drawing.
    EXPECT_EQ(b.window.levelColumn(), "#" + std::string(21, '.'));
}

TEST(ModeButtons, AutomaticTurnsTheDrawingsGroundForGoodManualOnlyItsLamps) {
    Bench b;
    b.load();
    b.plant.cmd_AUTO_Click();
    EXPECT_EQ(b.window.back(Indicator::LED_AUTO), green);
    EXPECT_EQ(b.window.back(Indicator::LED_MANUAL), black);
    EXPECT_EQ(b.window.fill(Indicator::Shape1), WindowBackground);

    b.log.clear();
    b.plant.cmd_MANUAL_Click();
    // The whole log is compared, so a manual click that also changed Shape1's fill, or made these
    // two writes in the other order, would fail.
    EXPECT_EQ(b.log, (Log{"back LED_MANUAL yellow", "back LED_AUTO black"}));
    EXPECT_EQ(b.port.accessesWhileStopped, 0);
}

} // namespace
} // namespace pasteurizer
