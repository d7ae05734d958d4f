// A whole batch on the virtual bench in both windows: the simulator's window and the virtual controller's
// window, the run ticked by hand on its own clock. START is clicked and the built-in program runs the
// batch to the drained tank.

#include "bench/qt/virtual_controller_window.h"
#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/run.h"
#include "tests/support/noted_port.h"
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

using testing::NotedPort;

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

// What the controller received on its data lines: the changes of D1 to D7, and of D0 (START) from its
// first rise on.
struct Received {
    std::vector<int> lines;
    std::vector<bool> startPulse;
};

Received receivedOver(const std::vector<NotedPort::Access>& accesses) {
    Received received;
    for (const auto& access : accesses) {
        if (access.write) {
            const int withoutStart = static_cast<int>(access.value & ~1U);
            if (received.lines.empty() || received.lines.back() != withoutStart) {
                received.lines.push_back(withoutStart);
            }
            const bool start = (access.value & 1U) != 0;
            std::vector<bool>& pulse = received.startPulse;
            if ((start || !pulse.empty()) && (pulse.empty() || pulse.back() != start)) {
                pulse.push_back(start);
            }
        }
    }
    return received;
}

// When the temperature limit (D2) was first written on, when it was next written off, and the last status
// read between: the run's seconds, -1 when it did not come.
struct HotSpell {
    double hotAt = -1;
    double coldAt = -1;
    double lastTickBeforeCold = -1;
};

HotSpell hotSpellOver(const std::vector<NotedPort::Access>& accesses) {
    HotSpell spell;
    for (const auto& access : accesses) {
        const double seconds = std::chrono::duration<double>(access.time).count();
        if (access.write && (access.value & 4U) != 0 && spell.hotAt < 0) {
            spell.hotAt = seconds;
        }
        if (spell.hotAt >= 0 && spell.coldAt < 0) {
            if (access.write && (access.value & 4U) == 0) {
                spell.coldAt = seconds;
            } else if (!access.write) {
                spell.lastTickBeforeCold = seconds;
            }
        }
    }
    return spell;
}

// The batch is over: the tank drained ("thank you" played) and the controller waits for START again.
bool drained(const testing::RecordingSound& sound, const VirtualController& controller) {
    return !sound.commands.empty() && sound.commands.back() == "wave Sounds\\thank_you.wav x2" &&
           controller.step() == BatchStep::WaitingForStart;
}

TEST(VirtualBench, StartRunsAWholeBatchToTheDrainedTankInBothWindows) {
    VirtualPort port;
    VirtualController controller(port);
    NotedPort timed(port);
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
    while (!drained(sound, controller) && t < 120s) {
        run.advanceTo(t += 10ms, false);
    }
    ASSERT_TRUE(drained(sound, controller))
        << "the batch did not end; the controller is at " << batchStepName(controller.step());
    run.advanceTo(t += 300ms, false);
    bench.refresh();

    // What the controller received: START, then the level sensor, the temperature limit on and off, and
    // the level sensor off. The START pulse ends on the pulse timer's time, so it is looked at apart.
    const Received received = receivedOver(timed.accesses);
    EXPECT_THAT(received.lines, ElementsAre(112, 120, 124, 120, 112));
    EXPECT_THAT(received.startPulse, ElementsAre(true, false)) << "one START pulse";

    EXPECT_THAT(sound.commands,
                ElementsAre("wave open-heineken.wav x1 long", "wave Sounds\\inletOpen.wav x1",
                            "wave Sounds\\clockChimes.wav x2", "wave Sounds\\clockChimes.wav x2",
                            "wave Sounds\\clockChimes.wav x2", "wave filling-heineken.wav x1",
                            "wave Sounds\\thank_you.wav x2"));

    // The pasteurizing clock runs from the tick that sets D2 (its first read below) to the last tick before
    // the one that clears it (144 ticks later): it shows the whole seconds of the 143 ticks between.
    const HotSpell hot = hotSpellOver(timed.accesses);
    ASSERT_GE(hot.hotAt, 0);
    ASSERT_GE(hot.coldAt, 0);
    EXPECT_NEAR(hot.lastTickBeforeCold - hot.hotAt, 144 * 0.06, 1e-9) << "the ticks of the road";
    EXPECT_EQ(shownIn(form, "Text_elapse"), std::to_string(static_cast<long>(std::floor(143 * 0.06))));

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
