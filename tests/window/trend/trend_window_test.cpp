// The trend window on a run ticked by hand: it follows the run, its time axis zooms and pans under the
// mouse, its Pause button is the run's own, and its exports show the curves.

#include "run/faults/fault.h"
#include "run/recorder.h"
#include "run/run.h"
#include "tests/support/recorded_doubles.h"
#include "window/qt/run_actions.h"
#include "window/trend/qt/trend_window.h"

#include <QApplication>
#include <QChartView>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace pasteurizer::testing {
namespace {

using namespace std::chrono_literals;
using qt::TrendWindow;

// A run on the recording doubles whose controller heats, recorded, with its actions and its trend.
struct TrendBench : RecordedDoubles {
    qt::RunActions actions{run, &recorder, nullptr};
    TrendWindow trend{recorder, actions};

    TrendBench() {
        load();
        port.status = outputs::heater;
        trend.resize(900, 600);
        trend.open();
    }

    // The column of the exported picture where the run's time `seconds` is.
    [[nodiscard]] int columnOf(double seconds) const {
        const QRectF area = trend.plotArea();
        const double share = (seconds - trend.spanFrom()) / (trend.spanTo() - trend.spanFrom());
        return static_cast<int>(std::lround(area.left() + share * area.width()));
    }
};

// Where the temperature's colour is in a column of the level and temperature chart's plot area.
std::optional<int> temperatureRowIn(const QImage& picture, const QRectF& area, int column) {
    const QColor curve = TrendWindow::colourOf(TrendCurve::Temperature);
    for (int y = static_cast<int>(area.top()); y < static_cast<int>(area.bottom()); ++y) {
        const QColor pixel = picture.pixelColor(column, y);
        if (std::abs(pixel.red() - curve.red()) < 40 && std::abs(pixel.green() - curve.green()) < 40 &&
            std::abs(pixel.blue() - curve.blue()) < 40) {
            return y;
        }
    }
    return std::nullopt;
}

TEST(TrendWindow, FollowsTheRunOnItsOwnTimerWithBoundedCurves) {
    TrendBench b;
    EXPECT_EQ(b.trend.windowTitle(), "Trend");
    b.run.advanceTo(200s, false); // heats to the boiling point, 200 °F, and holds there
    const QDeadlineTimer deadline(5000);
    while (b.trend.spanTo() < 200.0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(b.trend.span(), TrendWindow::Span::Follow);
    EXPECT_DOUBLE_EQ(b.trend.spanTo(), 200.0) << "the window's own refresh moved the time axis";
    EXPECT_DOUBLE_EQ(b.trend.spanFrom(), 80.0) << "the last two minutes";
    // 3333 ticks: the ramp and the hold are a few corners. What scrolled off the left edge left the chart:
    // the heater's lane, on since the first tick, is the point it comes from and its tail.
    EXPECT_LE(b.trend.pointCount(TrendCurve::Temperature), 3);
    EXPECT_EQ(b.trend.pointCount(TrendCurve::Heater), 2);
}

TEST(TrendWindow, TheMouseZoomsAndPansTheTimeAxisAndTheButtonsComeBack) {
    TrendBench b;
    b.run.advanceTo(300s, false);
    b.trend.refresh();
    QChartView* view = b.trend.findChildren<QChartView*>().front();
    const QRectF area = view->chart()->plotArea();
    const QPointF middle = area.center(); // 240 s on the axis of 180 s to 300 s

    QWheelEvent wheel(middle, view->viewport()->mapToGlobal(middle.toPoint()), {}, QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_EQ(b.trend.span(), TrendWindow::Span::Fixed);
    EXPECT_NEAR(b.trend.spanFrom(), 240.0 - 0.8 * 60.0, 0.01);
    EXPECT_NEAR(b.trend.spanTo(), 240.0 + 0.8 * 60.0, 0.01);

    const double width = b.trend.spanTo() - b.trend.spanFrom();
    const QPoint from = middle.toPoint();
    const QPoint to = from + QPoint(static_cast<int>(area.width() / 4), 0);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view->viewport(), to);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    EXPECT_NEAR(b.trend.spanFrom(), 192.0 - width / 4, width / 100) << "dragged right: earlier times come in";

    b.run.advanceTo(310s, false);
    b.trend.refresh();
    EXPECT_NEAR(b.trend.spanFrom(), 192.0 - width / 4, width / 100) << "a zoomed axis stays where it was put";
    b.trend.findChild<QPushButton*>("wholeRunButton")->click();
    EXPECT_DOUBLE_EQ(b.trend.spanFrom(), 0.0);
    EXPECT_DOUBLE_EQ(b.trend.spanTo(), 310.0);
    b.trend.findChild<QPushButton*>("followLiveButton")->click();
    EXPECT_DOUBLE_EQ(b.trend.spanFrom(), 190.0);
    EXPECT_DOUBLE_EQ(b.trend.spanTo(), 310.0);
}

TEST(TrendWindow, TheWholeRunKeepsAFewPointsPerPixelColumn) {
    TrendBench b;
    // The level up and down on every tick: two corners a tick, 6000 in all.
    RunTime t = 0ms;
    for (int tick = 0; tick < 3000; ++tick) {
        b.port.status = tick % 2 == 0 ? outputs::valve : outputs::pump;
        b.run.advanceTo(t += scanPeriod, false);
    }
    b.trend.refresh();
    b.trend.showWholeRun();
    EXPECT_DOUBLE_EQ(b.trend.spanTo(), 180.0);
    const int columns = static_cast<int>(b.trend.plotArea().width());
    EXPECT_LE(b.trend.pointCount(TrendCurve::Level), 4 * columns + 2);
    EXPECT_GE(b.trend.pointCount(TrendCurve::Level), 2 * columns) << "every column still shows the swings";
}

// A refresh that takes up a long stretch of the run at once (the trend opened late, a fast run) changes
// each curve once: the chart strokes a whole line again on every change, so a change per new corner made
// a refresh of thousands of them take seconds.
TEST(TrendWindow, ARefreshChangesEachCurveOnceHoweverManyCornersItBrings) {
    TrendBench b;
    RunTime t = 0ms;
    for (int tick = 0; tick < 400; ++tick) {
        b.port.status = tick % 2 == 0 ? outputs::valve : outputs::pump;
        b.run.advanceTo(t += scanPeriod, false);
    }
    std::map<const QXYSeries*, int> changes;
    for (const QChartView* view : b.trend.findChildren<QChartView*>()) {
        for (QAbstractSeries* series : view->chart()->series()) {
            auto* xy = qobject_cast<QXYSeries*>(series);
            if (xy == nullptr) {
                continue;
            }
            const auto count = [&changes, xy] { ++changes[xy]; };
            QObject::connect(xy, &QXYSeries::pointAdded, count);
            QObject::connect(xy, &QXYSeries::pointReplaced, count);
            QObject::connect(xy, &QXYSeries::pointsReplaced, count);
            QObject::connect(xy, &QXYSeries::pointRemoved, count);
            QObject::connect(xy, &QXYSeries::pointsRemoved, count);
        }
    }
    b.trend.refresh();
    EXPECT_GE(b.trend.pointCount(TrendCurve::Level), 400) << "the level's swings came in this refresh";
    for (const auto& [series, count] : changes) {
        EXPECT_LE(count, 2) << series->name().toStdString();
    }
}

TEST(TrendWindow, PauseAndStepAreTheRunsOwnActions) {
    TrendBench b;
    QToolButton* pause = nullptr;
    QToolButton* step = nullptr;
    for (QToolButton* button : b.trend.findChildren<QToolButton*>()) {
        (button->defaultAction() == &b.actions.pause ? pause : step) = button;
    }
    ASSERT_NE(pause, nullptr);
    ASSERT_NE(step, nullptr);
    pause->click();
    EXPECT_TRUE(b.run.paused());
    EXPECT_TRUE(b.actions.pause.isChecked()) << "the main window's shortcut sees the same state";
    const std::uint32_t scans = b.run.scans();
    step->click();
    EXPECT_EQ(b.run.scans(), scans + 1);
    b.actions.pause.trigger(); // resumed from the main window
    EXPECT_FALSE(pause->isChecked());
    EXPECT_FALSE(b.run.paused());
}

TEST(TrendWindow, ThePngShowsTheTemperatureRisingWhereTheRunHeated) {
    TrendBench b;
    b.run.advanceTo(6s, false); // 100 ticks of 1 °F: 70 °F up to 170 °F
    b.trend.refresh();
    b.trend.showSpan(0.0, 8.0);
    const QTemporaryDir dir;
    const QString path = dir.filePath("trend.png");
    ASSERT_EQ(b.trend.exportPng(path), QString());
    const QImage picture(path);
    ASSERT_EQ(picture.size(), b.trend.pictureSize());
    const QRectF area = b.trend.plotArea();

    const std::optional<int> early = temperatureRowIn(picture, area, b.columnOf(1.0));
    const std::optional<int> late = temperatureRowIn(picture, area, b.columnOf(5.0));
    ASSERT_TRUE(early && late) << "the curve is drawn where the run has been";
    EXPECT_LT(*late, *early - 50) << "a hotter product is higher up";
    // At the run's present time the curve stands at the model's temperature; the axis runs 20 to 220 °F.
    const double expected = area.bottom() - (b.run.state().temperature - 20.0) / 200.0 * area.height();
    const std::optional<int> now = temperatureRowIn(picture, area, b.columnOf(5.95));
    ASSERT_TRUE(now);
    EXPECT_NEAR(*now, expected, 4.0);
    EXPECT_FALSE(temperatureRowIn(picture, area, b.columnOf(7.0))) << "nothing after the run's present time";
}

TEST(TrendWindow, TheSvgHoldsTheCurvesAsPaths) {
    TrendBench b;
    b.run.advanceTo(30s, false);
    b.trend.refresh();
    const QTemporaryDir dir;
    const QString path = dir.filePath("trend.svg");
    ASSERT_EQ(b.trend.exportSvg(path), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString svg = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(svg.contains("<svg"));
    EXPECT_TRUE(svg.contains("Temperature (°F)")) << "the legend";
    const QString stroke = TrendWindow::colourOf(TrendCurve::Temperature).name();
    EXPECT_TRUE(svg.contains("stroke=\"" + stroke + "\"")) << "the temperature curve, in its colour";
    EXPECT_FALSE(b.trend.exportSvg(QDir(dir.path()).filePath("no/such/folder/trend.svg")).isEmpty());
}

// START with a fault armed on it, and a pause resumed at once: each mark apart from the other, where the
// chart draws them; "Fit the batch" spans the batch from its START to the present time.
TEST(TrendWindow, MarksThatComeTogetherStandApartAndTheBatchFitsTheWidth) {
    TrendBench b;
    b.trend.setFaultsShown(TraceContent::Everything);
    b.run.advanceTo(5s, false);
    b.run.press(Button::START);
    b.recorder.note(TraceEvent::Fault, faults::encode({faults::Line::D3, faults::Kind::Stuck0, 0}));
    b.run.advanceTo(20s, false);
    b.run.pause();
    b.run.resume();
    b.run.advanceTo(40s, false);
    b.trend.refresh();
    b.trend.findChild<QPushButton*>("fitBatchButton")->click();
    EXPECT_EQ(b.trend.span(), TrendWindow::Span::Fixed);
    EXPECT_NEAR(b.trend.spanFrom(), 5.0, 1.0) << "from the batch's START";
    EXPECT_NEAR(b.trend.spanTo(), 40.0, 1.0) << "to the present time";
    EXPECT_LT(b.trend.spanFrom(), 5.0);
    EXPECT_GT(b.trend.spanTo(), 40.0);

    QChart* lanes = b.trend.findChildren<QChartView*>().back()->chart();
    const auto markAt = [lanes](const char* name) {
        for (QAbstractSeries* series : lanes->series()) {
            auto* marks = qobject_cast<QScatterSeries*>(series);
            if (marks != nullptr && marks->name() == name && marks->count() == 1) {
                return lanes->mapToPosition(marks->at(0), marks);
            }
        }
        ADD_FAILURE() << "no mark of " << name;
        return QPointF();
    };
    const auto apart = [](QPointF p, QPointF q) { return std::hypot(p.x() - q.x(), p.y() - q.y()); };
    EXPECT_GE(apart(markAt("START"), markAt("Fault")), 11.0) << "a mark is 11 pixels across";
    EXPECT_GE(apart(markAt("Pause"), markAt("Resume")), 11.0);
}

// Opened while the run goes (Ctrl+T), as opened at the start (--trend): each chart's ground is one colour
// around the plot, with nothing left over at its top left.
TEST(TrendWindow, OpenedLateEachChartsGroundIsOneColour) {
    RecordedDoubles d;
    d.load();
    d.port.status = outputs::heater;
    qt::RunActions actions{d.run, &d.recorder, nullptr};
    TrendWindow trend{d.recorder, actions};
    d.run.advanceTo(10s, false);
    trend.resize(900, 600);
    trend.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&trend));
    QCoreApplication::processEvents();
    for (QChartView* view : trend.findChildren<QChartView*>()) {
        const QImage picture = view->grab().toImage();
        const QColor ground = picture.pixelColor(picture.width() - 2, 2);
        int other = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 70; ++x) {
                other += picture.pixelColor(x, y) == ground ? 0 : 1;
            }
        }
        EXPECT_EQ(other, 0) << "pixels at the top left that are not the chart's ground";
    }
}

// Pixels of the fault marks' colour in a picture.
int faultMarkPixels(const QImage& picture) {
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            count += pixel.red() == 0xb0 && pixel.green() == 0x30 && pixel.blue() == 0xc0 ? 1 : 0;
        }
    }
    return count;
}

// Saves the recording as the operator's Ctrl+S does; the file's text.
std::string savedText(qt::RunActions& actions, const QString& path) {
    std::promise<QString> done;
    auto result = done.get_future();
    actions.saveTo(path, [&done](const QString& error) { done.set_value(error); });
    const QDeadlineTimer deadline(10000);
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(result.get(), QString());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().toStdString();
}

TEST(TrendWindow, AHiddenFaultShowsNowhereAStudentCanOpenUntilTheInstructorShowsIt) {
    TrendBench b;
    b.run.advanceTo(3s, false);
    // D3 stuck at 0 from 3 s on: the event and the controller's view of the wire, as the fault layer
    // records them.
    b.recorder.note(TraceEvent::Fault, faults::encode({faults::Line::D3, faults::Kind::Stuck0, 0}));
    b.recorder.wireView(0, 0, true);
    b.run.advanceTo(6s, false);
    b.trend.refresh();
    b.trend.showSpan(0.0, 8.0);
    const QTemporaryDir dir;
    const auto legendNamesFault = [&b] {
        for (QLegendMarker* marker :
             b.trend.findChildren<QChartView*>().back()->chart()->legend()->markers()) {
            if (marker->label() == "Fault" && marker->isVisible()) {
                return true;
            }
        }
        return false;
    };
    const auto picture = [&](const QString& name) {
        EXPECT_EQ(b.trend.exportPng(dir.filePath(name)), QString());
        return QImage(dir.filePath(name));
    };

    EXPECT_FALSE(legendNamesFault());
    EXPECT_EQ(faultMarkPixels(picture("hidden.png")), 0) << "no fault mark in the events' lane";
    for (const char* name : {"hidden.csv", "hidden.vcd"}) {
        const std::string text = savedText(b.actions, dir.filePath(name));
        EXPECT_EQ(text.find("fault d3"), std::string::npos) << name;
        EXPECT_EQ(text.find("\n1i\n"), std::string::npos) << name << ": the VCD's fault marker";
        EXPECT_EQ(text.find("wire_"), std::string::npos) << name << ": the controller's view tells the fault";
        EXPECT_NE(text.find("temperature"), std::string::npos) << name << ": the plant is all there";
    }

    // "show faults" in the instructor's panel.
    b.trend.setFaultsShown(TraceContent::Everything);
    b.actions.setFaultsShown(TraceContent::Everything);
    EXPECT_TRUE(legendNamesFault());
    EXPECT_GT(faultMarkPixels(picture("shown.png")), 20);
    const std::string csv = savedText(b.actions, dir.filePath("shown.csv"));
    EXPECT_NE(csv.find("fault d3 stuck0"), std::string::npos);
    EXPECT_NE(csv.find("wire_status,wire_data"), std::string::npos);
    const std::string vcd = savedText(b.actions, dir.filePath("shown.vcd"));
    EXPECT_NE(vcd.find("wire_D3"), std::string::npos);
    EXPECT_NE(vcd.find("\n1i\n"), std::string::npos);
}

// The fault marks' pixels in the columns around the run's time `seconds`.
int faultMarkPixelsNear(const TrendBench& b, const QImage& picture, double seconds) {
    const int centre = b.columnOf(seconds);
    return faultMarkPixels(picture.copy(centre - 10, 0, 21, picture.height()));
}

// A window whose panel has no PIN shows only the faults set in that panel: a fault from the command line, a
// file or the lab has no mark in the trend and no event in a saved recording, and the controller's wires,
// which would tell it, stay out too. With the instructor's PIN both faults show.
TEST(TrendWindow, WithoutAPinOnlyTheFaultsSetInThePanelShowAnywhereAStudentCanOpen) {
    TrendBench b;
    b.run.advanceTo(3s, false);
    b.recorder.note(TraceEvent::Fault,
                    faults::encode({faults::Line::D3, faults::Kind::Stuck0, 0})); // --fault
    b.recorder.wireView(0, 0, true);
    b.run.advanceTo(5s, false);
    b.recorder.note(TraceEvent::Fault, faults::encode({faults::Line::Heater, faults::Kind::Stuck0, 0}),
                    TraceRecord::fromPanel);
    b.run.advanceTo(8s, false);
    b.trend.refresh();
    b.trend.showSpan(0.0, 10.0);
    const QTemporaryDir dir;
    const auto picture = [&](const QString& name) {
        EXPECT_EQ(b.trend.exportPng(dir.filePath(name)), QString());
        return QImage(dir.filePath(name));
    };

    b.trend.setFaultsShown(TraceContent::PanelFaults);
    b.actions.setFaultsShown(TraceContent::PanelFaults);
    const QImage own = picture("own.png");
    EXPECT_EQ(faultMarkPixelsNear(b, own, 3.0), 0) << "the fault from the command line";
    EXPECT_GT(faultMarkPixelsNear(b, own, 5.0), 20) << "the panel's own";
    for (const char* name : {"own.csv", "own.vcd"}) {
        const std::string text = savedText(b.actions, dir.filePath(name));
        EXPECT_EQ(text.find("fault d3"), std::string::npos) << name;
        EXPECT_EQ(text.find("wire_"), std::string::npos) << name << ": the controller's view tells the fault";
    }
    EXPECT_NE(savedText(b.actions, dir.filePath("own.csv")).find("fault heater stuck off"),
              std::string::npos);
    const std::string vcd = savedText(b.actions, dir.filePath("again.vcd"));
    EXPECT_NE(vcd.find("\n1i\n"), std::string::npos) << "the panel's fault's marker";
    EXPECT_EQ(vcd.find("\n1i\n"), vcd.rfind("\n1i\n")) << "and no other";

    b.trend.setFaultsShown(TraceContent::Everything);
    b.actions.setFaultsShown(TraceContent::Everything);
    const QImage every = picture("every.png");
    EXPECT_GT(faultMarkPixelsNear(b, every, 3.0), 20);
    EXPECT_GT(faultMarkPixelsNear(b, every, 5.0), 20);
    const std::string csv = savedText(b.actions, dir.filePath("every.csv"));
    EXPECT_NE(csv.find("fault d3 stuck0"), std::string::npos);
    EXPECT_NE(csv.find("wire_status,wire_data"), std::string::npos);
}

} // namespace
} // namespace pasteurizer::testing
