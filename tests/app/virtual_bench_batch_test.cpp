// A whole batch on the virtual bench in real time: the simulator's window and the virtual controller's
// window, each on its own timers, on the computer's clock. START is clicked and the built-in program runs
// the batch to the drained tank.

#include "app/system_clock.h"
#include "plant/drivers/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "tests/support/recording_bench.h"
#include "window/bench/virtual_controller_window.h"
#include "window/qt/form1.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pasteurizer {
namespace {

using ::testing::ElementsAre;

// The simulator's side of the port, with every access noted and timed on the plant's own clock.
class TimedPort : public PortDriver {
public:
    struct Access {
        bool write;
        std::uint32_t value;
        double time; // seconds since midnight
    };

    TimedPort(PortDriver& port, const Clock& clock)
        : m_port(port)
        , m_clock(clock) {}
    bool start() override { return m_port.start(); }
    void stop() override { m_port.stop(); }
    bool read(std::uint16_t address, std::uint32_t& value) override {
        const bool done = m_port.read(address, value);
        accesses.push_back({false, value, m_clock.secondsSinceMidnight()});
        return done;
    }
    bool write(std::uint16_t address, std::uint32_t value) override {
        const bool done = m_port.write(address, value);
        if (address == 888) {
            accesses.push_back({true, value & 0xFFU, m_clock.secondsSinceMidnight()});
        }
        return done;
    }

    std::vector<Access> accesses;

private:
    PortDriver& m_port;
    const Clock& m_clock;
};

// The text a text box of the simulator's window shows.
std::string shownIn(const qt::Form1& form, const char* name) {
    const QWidget* box = form.findChild<QWidget*>(QString::fromLatin1(name));
    if (const auto* line = qobject_cast<const QLineEdit*>(box); line != nullptr) {
        return line->text().toStdString();
    }
    if (const auto* text = qobject_cast<const QTextEdit*>(box); text != nullptr) {
        return text->toPlainText().toStdString();
    }
    return "(no text box " + std::string(name) + ")";
}

TEST(VirtualBenchInRealTime, StartRunsAWholeBatchToTheDrainedTank) {
    VirtualPort port;
    VirtualController controller(port);
    SystemClock clock;
    TimedPort timed(port, clock);
    testing::Log log;
    testing::RecordingSound sound(log);
    qt::Form1 form(timed, sound, clock);
    VirtualControllerWindow bench(controller);
    ASSERT_EQ(form.load(), qt::Form1::LoadResult::Ready);
    form.show();
    bench.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    sound.commands.clear();
    timed.accesses.clear();

    QTest::mouseClick(form.findChild<QWidget*>(QStringLiteral("D0")), Qt::LeftButton);
    const bool drained = QTest::qWaitFor(
        [&] {
            return !sound.commands.empty() && sound.commands.back() == "wave Sounds\\thank_you.wav x2" &&
                   controller.step() == BatchStep::WaitingForStart;
        },
        120'000);
    ASSERT_TRUE(drained) << "the batch did not end; the controller is at "
                         << batchStepName(controller.step());
    QTest::qWait(300);

    // What the controller received: START, then the level sensor, the temperature limit on and off, and
    // the level sensor off. The START pulse ends on the pulse timer's time, so it is looked at apart.
    std::vector<int> lines;
    std::vector<bool> startPulse; // from the click on
    for (const auto& access : timed.accesses) {
        if (access.write) {
            const int withoutStart = static_cast<int>(access.value & ~1U);
            if (lines.empty() || lines.back() != withoutStart) {
                lines.push_back(withoutStart);
            }
            const bool start = (access.value & 1U) != 0;
            if ((start || !startPulse.empty()) && (startPulse.empty() || startPulse.back() != start)) {
                startPulse.push_back(start);
            }
        }
    }
    EXPECT_THAT(lines, ElementsAre(112, 120, 124, 120, 112));
    EXPECT_THAT(startPulse, ElementsAre(true, false)) << "one START pulse";

    EXPECT_THAT(sound.commands,
                ElementsAre("wave open-heineken.wav x1 long", "wave Sounds\\inletOpen.wav x1",
                            "wave Sounds\\clockChimes.wav x2", "wave Sounds\\clockChimes.wav x2",
                            "wave Sounds\\clockChimes.wav x2", "wave filling-heineken.wav x1",
                            "wave Sounds\\thank_you.wav x2"));

    // The pasteurizing clock runs from the tick that sets D2 to the last tick before the one that clears
    // it: whole seconds of the real time between the two, about 8.6 s (143 ticks of 60 ms) when no tick
    // comes late.
    double hotAt = -1;
    double coldAt = -1;
    double lastTickBeforeCold = -1;
    for (const auto& access : timed.accesses) {
        if (access.write && (access.value & 4U) != 0 && hotAt < 0) {
            hotAt = access.time;
        }
        if (hotAt >= 0 && coldAt < 0) {
            if (access.write && (access.value & 4U) == 0) {
                coldAt = access.time;
            } else if (!access.write) {
                lastTickBeforeCold = access.time;
            }
        }
    }
    ASSERT_GE(hotAt, 0);
    ASSERT_GE(coldAt, 0);
    const std::string shown = shownIn(form, "Text_elapse");
    const double elapsed = lastTickBeforeCold - hotAt;
    EXPECT_GE(elapsed, 143 * 0.06 * 0.95) << "the ticks of the road, none early by more than 5 %";
    EXPECT_THAT(shown, ::testing::AnyOf(std::to_string(static_cast<long>(std::floor(elapsed - 0.05))),
                                        std::to_string(static_cast<long>(std::floor(elapsed + 0.05)))))
        << "real time from D2 on to the last tick before D2 off: " << elapsed << " s";

    EXPECT_EQ(shownIn(form, "Text_TEMPERATURE"), "70");
    EXPECT_EQ(shownIn(form, "Text_D3"), "0");
    EXPECT_EQ(shownIn(form, "Text_D2"), "0");
    EXPECT_EQ(bench.findChild<QLabel*>(QStringLiteral("batchStep"))->text(), "Waiting for START");
    EXPECT_EQ(port.status(), signal::statusByteFor({}));

    form.close();
    EXPECT_EQ(port.dataLines(), 0) << "every controller input low after the window closed";
}

} // namespace
} // namespace pasteurizer
