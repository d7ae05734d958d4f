// A whole batch on the virtual bench in both windows: the simulator's window and the virtual controller's
// window, the run ticked by hand on its own clock. START is clicked and the built-in program runs the
// batch to the drained tank.

#include "bench/qt/virtual_controller_window.h"
#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/run.h"
#include "tests/support/recording_bench.h"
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

// The simulator's side of the port, with every access noted and timed on the run's clock.
class TimedPort : public PortDriver {
public:
    struct Access {
        bool write;
        std::uint32_t value;
        double time; // seconds of the run
    };

    explicit TimedPort(PortDriver& port)
        : m_port(port) {}
    bool start() override { return m_port.start(); }
    void stop() override { m_port.stop(); }
    bool read(std::uint16_t address, std::uint32_t& value) override {
        const bool done = m_port.read(address, value);
        accesses.push_back({false, value, now()});
        return done;
    }
    bool write(std::uint16_t address, std::uint32_t value) override {
        const bool done = m_port.write(address, value);
        if (address == 888) {
            accesses.push_back({true, value & 0xFFU, now()});
        }
        return done;
    }

    std::vector<Access> accesses;
    const Run* run = nullptr;

private:
    [[nodiscard]] double now() const {
        return run == nullptr ? 0.0 : std::chrono::duration<double>(run->now()).count();
    }
    PortDriver& m_port;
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

TEST(VirtualBench, StartRunsAWholeBatchToTheDrainedTankInBothWindows) {
    VirtualPort port;
    VirtualController controller(port);
    TimedPort timed(port);
    testing::Log log;
    testing::RecordingSound sound(log);
    testing::ManualClock clock;
    pasteurizer::Run run(timed, sound, clock);
    timed.run = &run;
    run.setController([&controller] { controller.scan(); }, VirtualController::scanInterval);
    qt::Form1 form(run);
    VirtualControllerWindow bench(controller);
    ASSERT_EQ(run.load(), pasteurizer::Run::LoadResult::Ready);
    form.show();
    bench.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    sound.commands.clear();
    timed.accesses.clear();

    using namespace std::chrono_literals;
    run.advanceTo(1000ms, false);
    QTest::mouseClick(form.findChild<QWidget*>(QStringLiteral("D0")), Qt::LeftButton);
    RunTime t = run.now();
    const auto drained = [&] {
        return !sound.commands.empty() && sound.commands.back() == "wave Sounds\\thank_you.wav x2" &&
               controller.step() == BatchStep::WaitingForStart;
    };
    while (!drained() && t < 120s) {
        run.advanceTo(t += 10ms, false);
    }
    ASSERT_TRUE(drained()) << "the batch did not end; the controller is at "
                           << batchStepName(controller.step());
    run.advanceTo(t += 300ms, false);
    bench.refresh();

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

    // The pasteurizing clock runs from the tick that sets D2 (its first read below) to the last tick before
    // the one that clears it (144 ticks later): it shows the whole seconds of the 143 ticks between.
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
    EXPECT_NEAR(lastTickBeforeCold - hotAt, 144 * 0.06, 1e-9) << "the ticks of the road";
    EXPECT_EQ(shown, std::to_string(static_cast<long>(std::floor(143 * 0.06))));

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
