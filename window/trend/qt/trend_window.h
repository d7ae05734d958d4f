#pragma once

#include "run/recorder.h"
#include "run/trace_format.h"
#include "window/qt/run_actions.h"
#include "window/trend/trend_feed.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTimer>
#include <QValueAxis>
#include <QWidget>
#include <array>
#include <vector>

class QPainter;

namespace pasteurizer::qt {

class TrendView;

/// The trend window: the level and the temperature of a run over its time, with the 160 °F and 45 °F
/// limits, and below them the controller's outputs and the inputs D0, D2 and D3 as digital lanes, the
/// run's events marked on the time axis. It reads the run's recorder, never the run itself: at most
/// ten times a second, and only while shown, it appends what the recorder took since the last look.
///
/// The time axis follows the run (the last two minutes) until the operator zooms (the mouse wheel) or
/// pans (dragging) it; "Whole run" shows all the recorder holds, "Fit the batch" the last batch from its
/// START, "Follow live" follows again.
class TrendWindow final : public QWidget {
public:
    /// How much of the run the window shows while it follows it.
    static constexpr double followSeconds = 120.0;
    /// How often the window looks at the recorder while shown.
    static constexpr int refreshMilliseconds = 100;

    /// What the time axis shows.
    enum class Span {
        Follow, // the last followSeconds of the run, moving with it
        Whole,  // everything the recorder holds, growing with it
        Fixed,  // where the operator zoomed or panned to
    };

    /// The trend of the run that `recorder` records; `actions` gives the Pause and Step buttons. Both
    /// must outlive the window. The window starts hidden.
    TrendWindow(const Recorder& recorder, RunActions& actions, QWidget* parent = nullptr);
    ~TrendWindow() override;
    TrendWindow(const TrendWindow&) = delete;
    TrendWindow& operator=(const TrendWindow&) = delete;

    /// Shows the window, or brings it to the front when it is shown.
    void open();

    /// Appends what the recorder took since the last refresh and moves the time axis when it follows.
    void refresh();

    /// Shows the last followSeconds and follows the run.
    void followLive();
    /// Shows everything the recorder holds.
    void showWholeRun();
    /// Shows the last batch across the whole width: from its START (the run's start without one) to the
    /// run's present time, and stops following.
    void fitTheBatch();
    /// Shows the run from `from` to `to` seconds, and stops following.
    void showSpan(double from, double to);
    /// Zooms the time axis by `factor` (below 1 zooms in) around the time `centre`.
    void zoom(double factor, double centre);
    /// Moves the time axis by `seconds`.
    void pan(double seconds);

    /// Which of the instructor's faults are marked (and named in the legend): none at first, so that a
    /// student sees only the plant (TraceContent::PlantView); those set in the window's fault panel
    /// (PanelFaults), or all (Everything), while the instructor shows them.
    void setFaultsShown(TraceContent shown);
    [[nodiscard]] TraceContent faultsShown() const { return m_faultsShown; }

    [[nodiscard]] Span span() const { return m_span; }
    /// The time axis's range, seconds.
    [[nodiscard]] double spanFrom() const { return m_timeAxis[0]->min(); }
    [[nodiscard]] double spanTo() const { return m_timeAxis[0]->max(); }
    /// Points the chart holds for the curve: those of the shown span (at most a few per pixel), its tail
    /// included.
    [[nodiscard]] int pointCount(TrendCurve curve) const;

    /// The picture that the exports write: the two charts, one above the other, as shown.
    [[nodiscard]] QSize pictureSize() const;
    /// The plot area of the level and temperature chart in the picture's coordinates.
    [[nodiscard]] QRectF plotArea() const;
    /// The colour of a curve.
    [[nodiscard]] static QColor colourOf(TrendCurve curve);
    /// Writes the picture to a PNG file; returns the error, empty on success.
    [[nodiscard]] QString exportPng(const QString& path) const;
    /// Writes the picture to an SVG file, its curves as vector paths; returns the error, empty on success.
    [[nodiscard]] QString exportSvg(const QString& path) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildCharts();
    void addTimeAxes();
    void addCurves(QValueAxis& level, QValueAxis& temperature, QAbstractAxis& lanes);
    void addLimits(QValueAxis& temperature);
    void addMarks(QAbstractAxis& lanes);
    void placeLegends();
    void buildButtons(RunActions& actions, QWidget& bar);
    void setTimeRange(double from, double to);
    void placePlotAreas();
    void store(const TrendFeed::Update& update);
    void appendToSeries(const TrendFeed::Update& update);
    void rebuildSeries();
    void rebuildMarks(std::size_t event);
    [[nodiscard]] QPointF tailOf(std::size_t curve) const;
    void render(QPainter& painter) const;
    void exportWithDialog(bool svg);

    TrendFeed m_feed;
    TrendFeed::Update m_update;
    QTimer m_timer;
    Span m_span = Span::Follow;

    QChart* m_analog = nullptr; // owned by their views
    QChart* m_lanes = nullptr;
    TrendView* m_analogView = nullptr;
    TrendView* m_lanesView = nullptr;
    std::array<QValueAxis*, 2> m_timeAxis{};
    std::array<QLineSeries*, trendCurveCount> m_series{};
    // Every corner of each curve in the chart's coordinates; a series holds the shown span of it.
    std::array<std::vector<QPointF>, trendCurveCount> m_corners;
    std::array<QLineSeries*, 2> m_limits{}; // 160 °F and 45 °F
    std::array<QScatterSeries*, static_cast<std::size_t>(TraceEvent::Count)> m_marks{};
    std::array<std::vector<double>, static_cast<std::size_t>(TraceEvent::Count)>
        m_markTimes;                     // every mark shown
    std::vector<TrendMark> m_faultMarks; // every fault's mark, shown or not
    QPushButton* m_follow = nullptr;
    TraceContent m_faultsShown = TraceContent::PlantView;
};

} // namespace pasteurizer::qt
