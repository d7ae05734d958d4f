// The Serial Monitor: the board's serial lines as the run brings them, and the line that Return sends
// to the firmware's RX, through the run's commands.

#include "run/serial_feed.h"
#include "tests/window/qt/window_bench.h"
#include "window/qt/serial_monitor.h"

#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pasteurizer::testing {
namespace {

// Commands held until the test runs them, as the run's thread would after its tick.
class HeldCommands final : public RunCommands {
public:
    // Queues without calling, so a test can look at the state between the window's request and the
    // moment the run carries it out.
    void post(std::function<void()> command) override { m_posted.push_back(std::move(command)); }
    void runAll() {
        // The queue is moved out before anything runs, so a command that posts another one does
        // not disturb this loop; the new one waits for the next runAll. The clear gives the
        // moved-from vector a known empty state.
        auto posted = std::move(m_posted);
        m_posted.clear();
        for (auto& command : posted) {
            command();
        }
    }

private:
    std::vector<std::function<void()>> m_posted;
};

// The window on a run whose port has a serial line, and a port's RX that takes up to `room` bytes.
struct MonitorBench : WindowBench {
    // The monitor refers to the feed and its callback uses received and room, so all of these are
    // declared before it and outlive it.
    SerialFeed feed;
    std::string received; // what reached the port's RX
    std::size_t room = 1000;
    HeldCommands commands;
    // Returns how many bytes were taken, from which the monitor works out what was refused. Room
    // shrinks with each call and is not refilled, so a test that wants a full buffer sets it by
    // hand.
    qt::SerialMonitor monitor{feed, [this](std::string_view text) {
                                  const std::size_t taken = std::min(text.size(), room);
                                  received.append(text.substr(0, taken));
                                  room -= taken;
                                  return taken;
                              }};
    MonitorBench() {
        // The feed has to observe the run before a test brings a line, as lines reach the monitor
        // through it.
        run.addObserver(feed);
        load();
        monitor.setCommands(commands);
        monitor.show();
    }
    // Skipping empty parts makes an empty view an empty list instead of a list with one empty
    // string. Blank lines in the view are dropped as well, so this cannot be used to check for
    // them.
    [[nodiscard]] QStringList shownLines() const {
        return monitor.view().toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

TEST(SerialMonitor, ShowsEachLineTheRunBringsAtItsNextLook) {
    MonitorBench bench;
    bench.run.serialLine("batch controller ready");
    // A tick between the two lines shows that the run's progress alone does not update the view;
    // that takes a pull.
    bench.scanTick();
    bench.run.serialLine("filling");
    EXPECT_TRUE(bench.shownLines().isEmpty()); // not before the window looks
    bench.monitor.pull();
    EXPECT_EQ(bench.shownLines(), QStringList({"batch controller ready", "filling"}));
    EXPECT_TRUE(bench.monitor.note().isHidden());
}

TEST(SerialMonitor, ShowsThePortsNotesUnderTheLinesNotAmongThem) {
    MonitorBench bench;
    bench.run.serialLine("ready");
    bench.run.portNote(
        "the firmware drives pin 3, which is not wired (the plant's outputs are pins 4\u20137)");
    bench.monitor.pull();
    EXPECT_EQ(bench.shownLines(), QStringList({"ready"}));
    EXPECT_FALSE(bench.monitor.note().isHidden());
    EXPECT_EQ(bench.monitor.note().text(),
              QString::fromUtf8(
                  "the firmware drives pin 3, which is not wired (the plant's outputs are pins 4\u20137)"));
    // With no room left, "x" and its newline are both refused, which gives the 2 bytes in the last
    // line of the note.
    bench.room = 0;
    QTest::keyClicks(&bench.monitor.input(), QStringLiteral("x"));
    QTest::keyClick(&bench.monitor.input(), Qt::Key_Return);
    bench.commands.runAll();
    bench.run.portNote("the firmware writes to the UART with its transmitter off: Serial.begin missing?");
    bench.monitor.pull();
    // The note gathers what has been reported so far: the first port note is still there after a
    // second pull, the new one follows it, and the count of unsent bytes comes last.
    EXPECT_EQ(bench.monitor.note().text(),
              QString::fromUtf8(
                  "the firmware drives pin 3, which is not wired (the plant's outputs are pins 4\u20137)\n"
                  "the firmware writes to the UART with its transmitter off: Serial.begin missing?\n"
                  "2 bytes not sent: the board's receive buffer was full"));
}

TEST(SerialMonitor, ReturnSendsTheLineWithANewlineThroughTheRunsCommands) {
    MonitorBench bench;
    QTest::keyClicks(&bench.monitor.input(), QStringLiteral("set 72"));
    QTest::keyClick(&bench.monitor.input(), Qt::Key_Return);
    EXPECT_EQ(bench.received, ""); // posted, not called from the window's thread
    EXPECT_TRUE(bench.monitor.input().text().isEmpty());
    QTest::keyClick(&bench.monitor.input(), Qt::Key_Return); // an empty line sends its newline
    bench.commands.runAll();
    // Two commands were posted and ran in order: "set 72" with its newline, then the newline of
    // the empty line.
    EXPECT_EQ(bench.received, "set 72\n\n");
}

TEST(SerialMonitor, SaysHowManyBytesTheBoardsFullBufferRefused) {
    MonitorBench bench;
    bench.room = 4;
    QTest::keyClicks(&bench.monitor.input(), QStringLiteral("go now"));
    QTest::keyClick(&bench.monitor.input(), Qt::Key_Return);
    bench.commands.runAll();
    bench.monitor.pull();
    // "go now" and its newline make 7 bytes. The port takes 4, "go n", so "o", "w" and the newline
    // are the 3 reported below.
    EXPECT_EQ(bench.received, "go n");
    EXPECT_FALSE(bench.monitor.note().isHidden());
    EXPECT_EQ(bench.monitor.note().text(), "3 bytes not sent: the board's receive buffer was full");
}

TEST(SerialMonitor, AFullRingDropsAndCountsTheLinesThatCameAfter) {
    MonitorBench bench;
    // Five more than the ring holds, with no pull in between. The lines already waiting are kept
    // and the newest are dropped, so the last one shown is number capacity - 1.
    const std::size_t sent = SerialFeed::capacity + 5;
    for (std::size_t n = 0; n < sent; ++n) {
        bench.run.serialLine("line " + std::to_string(n));
    }
    bench.monitor.pull();
    const QStringList lines = bench.shownLines();
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(SerialFeed::capacity));
    EXPECT_EQ(lines.front(), "line 0");
    EXPECT_EQ(lines.back(), QStringLiteral("line %1").arg(SerialFeed::capacity - 1));
    EXPECT_EQ(bench.monitor.note().text(),
              "5 lines not shown: they came faster than the window could show them");
    // The pull emptied the ring, so a later line gets through again.
    bench.run.serialLine("after");
    bench.monitor.pull();
    EXPECT_EQ(bench.shownLines().back(), "after");
}

TEST(SerialMonitor, KeepsOnlyTheLastLines) {
    MonitorBench bench;
    int sent = 0;
    while (sent < qt::SerialMonitor::maxLines + 300) {
        // Each batch fills the ring exactly and is pulled before the next, so no line is lost on
        // the way. The total ends at least 300 above maxLines, which forces the view to discard
        // its oldest lines.
        for (std::size_t n = 0; n < SerialFeed::capacity; ++n, ++sent) {
            bench.run.serialLine("line " + std::to_string(sent));
        }
        bench.monitor.pull();
    }
    const QStringList lines = bench.shownLines();
    EXPECT_EQ(lines.size(), qt::SerialMonitor::maxLines);
    EXPECT_EQ(lines.back(), QStringLiteral("line %1").arg(sent - 1));
    // Old lines removed from the view do not count as lines not shown, so no note appears.
    EXPECT_TRUE(bench.monitor.note().isHidden());
}

} // namespace
} // namespace pasteurizer::testing
