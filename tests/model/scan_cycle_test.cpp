/*
 * Feeds chosen status bytes to the plant's scan tick and checks what comes of them: indicator
 * texts and colours, sound cues and the count of pasteurizing seconds. Bits 4 to 6 switch their
 * output on when clear, bit 7 when set, so 0x70 is everything off and 0x80 everything on. Once the
 * product is hot, the clock tests set the time and the status by hand before calling the timer
 * handler, because the count depends on the time at that very tick.
 */
#include "tests/support/recording_bench.h"

#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

using namespace testing;
using namespace colour;

// What the window shows for the controller's outputs after one scan tick.
struct OutputDisplay {
    const char* name;
    // The raw status byte: in 0x38 (0011 1000) the clear bit 6 turns S6 on, while bits 4 and 5 set
    // and bit 7 clear leave the others off.
    std::uint8_t status;
    const char* s4;
    const char* s5;
    const char* s6;
    const char* s7;
    Colour s4Back, s5Back, s6Back, s7Back;
    Colour pump;
    const char* pumpText;
    const char* valveText;
    // Red when closed, InactiveCaption when open; the test derives the background of the valve's
    // text from it.
    Colour valve;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; failures then show the row's name instead of its bytes.
void PrintTo(const OutputDisplay& row, std::ostream* os) {
    *os << row.name;
}

class ScanDecoding : public ::testing::TestWithParam<OutputDisplay> {};

TEST_P(ScanDecoding, ShowsEveryOutputLineOnItsIndicators) {
    const OutputDisplay& row = GetParam();
    Bench b;
    b.load();
    b.scan(row.status);
    const auto& w = b.window;
    EXPECT_EQ(w.text(Indicator::Text_S4), row.s4);
    EXPECT_EQ(w.text(Indicator::Text_S5), row.s5);
    EXPECT_EQ(w.text(Indicator::Text_S6), row.s6);
    EXPECT_EQ(w.text(Indicator::Text_S7), row.s7);
    EXPECT_EQ(w.back(Indicator::Text_S4), row.s4Back);
    EXPECT_EQ(w.back(Indicator::Text_S5), row.s5Back);
    EXPECT_EQ(w.back(Indicator::Text_S6), row.s6Back);
    EXPECT_EQ(w.back(Indicator::Text_S7), row.s7Back);
    EXPECT_EQ(w.back(Indicator::PUMP), row.pump);
    EXPECT_EQ(w.text(Indicator::text_PUMP), row.pumpText);
    // Derived from the pump colour: green while it runs, otherwise the plain background rather
    // than the pump's InactiveCaption.
    EXPECT_EQ(w.back(Indicator::text_PUMP), row.pump == green ? green : WindowBackground);
    EXPECT_EQ(w.text(Indicator::Text_VALVE), row.valveText);
    EXPECT_EQ(w.back(Indicator::Text_VALVE), row.valve == red ? WindowBackground : yellow);
    EXPECT_EQ(w.back(Indicator::VALVE), row.valve);
}

// Short name for the background of an unlit S4 to S7 box, to keep the table readable.
constexpr Colour off = WindowBackground;

// The pairs 0x70/0x7F and 0x80/0x8F differ only in bits 0 to 3 and expect the same display. The
// row names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    StatusBytes, ScanDecoding,
    ::testing::Values(OutputDisplay{"NothingConnected70", 0x70, "0", "0", "0", "0", off, off, off, off,
                                    InactiveCaption, "OFF", "Closed", red},
                      OutputDisplay{"NothingConnected7F", 0x7F, "0", "0", "0", "0", off, off, off, off,
                                    InactiveCaption, "OFF", "Closed", red},
                      OutputDisplay{"AllOn80", 0x80, "1", "1", "1", "1", green, yellow, red, cyan, green,
                                    "ON", "Open", InactiveCaption},
                      OutputDisplay{"AllOn8F", 0x8F, "1", "1", "1", "1", green, yellow, red, cyan, green,
                                    "ON", "Open", InactiveCaption},
                      OutputDisplay{"AllButTheChiller", 0x00, "1", "1", "1", "0", green, yellow, red, off,
                                    green, "ON", "Open", InactiveCaption},
                      OutputDisplay{"HeaterAlone", 0x38, "0", "0", "1", "0", off, off, red, off,
                                    InactiveCaption, "OFF", "Closed", red},
                      OutputDisplay{"ChillerAlone", 0xF8, "0", "0", "0", "1", off, off, off, cyan,
                                    InactiveCaption, "OFF", "Closed", red}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ScanCycle, BitsZeroToThreeChangeNothing) {
    Bench low;
    Bench high;
    low.load();
    high.load();
    low.scan(0x50, 3);  // valve open, bits 0..3 clear
    high.scan(0x5F, 3); // the same with bits 0..3 set
    // Comparing whole logs also catches an extra or reordered entry that leaves the final display
    // the same.
    EXPECT_EQ(low.log, high.log);
}

TEST(ScanCycle, PumpAndValveCuesPlayOncePerStartInTheirOrder) {
    Bench b;
    b.load();
    b.scan(outputs::pumpAndValve, 4);
    // On an empty tank the pump also drains it "empty" at once, so the thank-you follows.
    EXPECT_EQ(b.sound.commands,
              (std::vector<std::string>{"wave filling-heineken.wav x1", "wave Sounds\\inletOpen.wav x1",
                                        "wave Sounds\\thank_you.wav x2"}));
    b.sound.commands.clear();
    // The idle tick ends both runs, so each cue plays again at its next start, once for two ticks.
    // The thank-you does not return with the second pump run.
    b.scan(outputs::none);
    b.scan(outputs::pump, 2);
    b.scan(outputs::valve, 2);
    EXPECT_EQ(b.sound.commands,
              (std::vector<std::string>{"wave filling-heineken.wav x1", "wave Sounds\\inletOpen.wav x1"}));
}

// The pasteurizing clock: heat a full tank to 160 °F and hold it there with everything off.
class PasteurizingClock : public ::testing::Test {
protected:
    void SetUp() override {
        b.load();
        b.scan(outputs::valve, 15);
        // Heats from 70 to 159 °F, one tick short of the limit. The last tick is called directly,
        // with the heater still on, so the count begins exactly at start.
        b.scan(outputs::heater, 89);
        b.clock.now = start;
        b.plant.Timer1_Timer(); // reaches 160 °F: the clock starts
    }

    // One tick with every output off, which leaves the product at 160 °F while the time moves to
    // the given value.
    void tickAt(float now) {
        b.clock.now = now;
        b.port.status = outputs::none;
        b.plant.Timer1_Timer();
    }

    Bench b;
    // Seconds since midnight, here 10:00. SetUp reads it, so a test that changes it must run SetUp
    // again.
    float start = 36000.0F;
};

// Fractions are cut, not rounded: 59.9 shows 59. The count does not wrap at a minute.
TEST_F(PasteurizingClock, ShowsWholeSecondsSinceItStarted) {
    EXPECT_EQ(b.window.text(Indicator::Text_elapse), "0");
    tickAt(start + 0.99F);
    EXPECT_EQ(b.window.text(Indicator::Text_elapse), "0");
    tickAt(start + 59.9F);
    EXPECT_EQ(b.window.text(Indicator::Text_elapse), "59");
    tickAt(start + 60.0F);
    EXPECT_EQ(b.window.text(Indicator::Text_elapse), "60");
}

TEST_F(PasteurizingClock, CountsOnAcrossMidnight) {
    // Half a second before midnight: at 1.7 the elapsed time is 0.5 + 1.7 = 2.2, shown as 2, and
    // at 600 it is 600.5, shown as 600.
    start = 86399.5F;
    SetUp();
    tickAt(1.7F);
    EXPECT_EQ(b.window.text(Indicator::Text_elapse), "2");
    tickAt(600.0F);
    EXPECT_EQ(b.window.text(Indicator::Text_elapse), "600");
}

TEST_F(PasteurizingClock, AnOpenValveAtTheHighLimitRestartsItOnEveryTick) {
    tickAt(start + 10.0F);
    ASSERT_EQ(b.window.text(Indicator::Text_elapse), "10");
    // Two ticks are needed: a clock restarted only on the first would show 10 on the second.
    for (float later : {start + 20.0F, start + 30.0F}) {
        b.clock.now = later;
        b.port.status = outputs::valve;
        b.plant.Timer1_Timer();
        EXPECT_EQ(b.window.text(Indicator::Text_elapse), "0");
    }
}

TEST_F(PasteurizingClock, ClearModelStopsItAndTheLastCountStays) {
    tickAt(start + 10.0F);
    // A clock still running would show 20 and then 30 on the next two ticks.
    b.plant.ClearModel();
    tickAt(start + 20.0F);
    tickAt(start + 30.0F);
    EXPECT_EQ(b.window.text(Indicator::Text_elapse), "10");
}

} // namespace
} // namespace pasteurizer
