// The trend's curves from a recorded run: the corners each curve keeps, the events it marks, and the
// same curves however the records are read in pieces.

#include "run/recorder.h"
#include "run/run.h"
#include "tests/support/recorded_doubles.h"
#include "window/trend/trend_feed.h"

#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace pasteurizer::testing {
namespace {

using namespace std::chrono_literals;

// A recorded run on the recording doubles: 5 ticks of the inlet valve, START, 10 of the heater, then 100
// with every output off.
struct RecordedRun : RecordedDoubles {
    RecordedRun() {
        load();
        port.status = outputs::valve;
        run.advanceTo(300ms, false);
        run.press(Button::START);
        port.status = outputs::heater;
        run.advanceTo(900ms, false);
        port.status = outputs::none;
        run.advanceTo(6900ms, false);
    }
};

} // namespace

// A point as a failure message shows it.
void PrintTo(const TrendPoint& point, std::ostream* out) {
    *out << "(" << point.time << " s, " << point.value << ")";
}

namespace {

using Curves = std::array<std::vector<TrendPoint>, trendCurveCount>;

// Every corner of every curve and every mark, read `most` records at a time.
Curves readAll(const Recorder& recorder, std::size_t most, std::vector<TrendMark>* marks = nullptr) {
    TrendFeed feed(recorder);
    TrendFeed::Update update;
    Curves curves;
    while (feed.read(update, most)) {
        for (std::size_t c = 0; c < trendCurveCount; ++c) {
            curves[c].insert(curves[c].end(), update.corners[c].begin(), update.corners[c].end());
        }
        if (marks != nullptr) {
            marks->insert(marks->end(), update.marks.begin(), update.marks.end());
        }
    }
    return curves;
}

std::vector<TrendPoint> rounded(std::vector<TrendPoint> points) {
    for (TrendPoint& p : points) {
        p.time = std::round(p.time * 1000) / 1000;
        p.value = std::round(p.value * 1000) / 1000;
    }
    return points;
}

std::vector<TrendPoint> curve(const Curves& curves, TrendCurve which) {
    return rounded(curves[static_cast<std::size_t>(which)]);
}

TEST(TrendFeed, EachCurveKeepsOnlyItsCorners) {
    RecordedRun r;
    const Curves curves = readAll(r.recorder, 1 << 16);
    // Flat, then 1 °F per tick from the first heating tick at 0.36 s, then flat again at 80 °F.
    EXPECT_EQ(curve(curves, TrendCurve::Temperature),
              (std::vector<TrendPoint>{{0.0, 70.0}, {0.30, 70.0}, {0.90, 80.0}}));
    // The valve's lane: off, on from the first tick that read it, off at the first heating tick.
    EXPECT_EQ(curve(curves, TrendCurve::Valve),
              (std::vector<TrendPoint>{{0.0, 0.0}, {0.06, 0.0}, {0.06, 1.0}, {0.36, 1.0}, {0.36, 0.0}}));
    // START sets D0 at the press's time; the pulse timer clears it on its second tick after.
    EXPECT_EQ(curve(curves, TrendCurve::D0),
              (std::vector<TrendPoint>{{0.0, 0.0}, {0.30, 0.0}, {0.30, 1.0}, {1.0, 1.0}, {1.0, 0.0}}));
    EXPECT_EQ(curve(curves, TrendCurve::Level).size(), 1 + 2 * 5U) << "one edge per level step";
    EXPECT_EQ(curve(curves, TrendCurve::Chiller).size(), 1U) << "a lane that never changes is one point";
}

TEST(TrendFeed, TheTailFollowsTheNewestRecord) {
    RecordedRun r;
    TrendFeed feed(r.recorder);
    TrendFeed::Update update;
    while (feed.read(update)) {
    }
    EXPECT_DOUBLE_EQ(feed.now(), 6.9);
    EXPECT_DOUBLE_EQ(feed.tail(TrendCurve::Temperature).time, 6.9);
    EXPECT_DOUBLE_EQ(feed.tail(TrendCurve::Temperature).value, 80.0);
    EXPECT_DOUBLE_EQ(feed.tail(TrendCurve::Level).value, 5.0);
}

TEST(TrendFeed, ReadingInPiecesGivesTheSameCurvesAndMarks) {
    RecordedRun r;
    std::vector<TrendMark> whole;
    const Curves atOnce = readAll(r.recorder, 1 << 16, &whole);
    for (const std::size_t most : {1U, 2U, 7U}) {
        std::vector<TrendMark> marks;
        const Curves pieces = readAll(r.recorder, most, &marks);
        for (std::size_t c = 0; c < trendCurveCount; ++c) {
            EXPECT_EQ(pieces[c], atOnce[c])
                << trendCurveName(static_cast<TrendCurve>(c)) << ", " << most << " records at a time";
        }
        ASSERT_EQ(marks.size(), 1U);
        EXPECT_EQ(marks[0].event, TraceEvent::Start);
        EXPECT_DOUBLE_EQ(marks[0].time, 0.3);
    }
}

TEST(TrendFeed, ARingThatWrappedStartsTheCurvesAtItsOldestRecord) {
    Log log;
    FakePort port{log};
    RecordingSound sound{log};
    ManualClock clock;
    pasteurizer::Run run{port, sound, clock};
    Recorder recorder{run, 64};
    run.addDisplay(recorder);
    run.addObserver(recorder);
    ASSERT_EQ(run.load(), Run::LoadResult::Ready);
    port.status = outputs::heater;
    run.advanceTo(6s, false);
    TrendFeed feed(recorder);
    TrendFeed::Update update;
    ASSERT_TRUE(feed.read(update));
    EXPECT_GT(feed.start(), 4.0) << "64 records hold the last few seconds only";
    EXPECT_DOUBLE_EQ(feed.now(), 6.0);
}

} // namespace
} // namespace pasteurizer::testing
