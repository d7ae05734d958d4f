/*
 * Draws a recorded run as two stacked charts over one time span: level and temperature above,
 * digital lanes with event marks below. While the window is shown, a timer calls refresh, which
 * reads the feed in chunks, stores corners and marks and, unless the span is fixed, passes them on
 * to the chart series. The stored corners outlive the series' points, so a change of span can
 * rebuild the series, thinned to the pixels. Buttons and mouse end in followLive, showWholeRun or
 * showSpan, which set the span mode that refresh obeys. The exports draw both views' scenes into
 * one picture.
 */
#include "window/trend/qt/trend_window.h"

#include <QCategoryAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLegendMarker>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgGenerator>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace pasteurizer::qt {
namespace {

// In °F, on the temperature axis. The legend names in addLimits spell out both limits by hand, so
// change them together.
constexpr double highLimit = 160.0;
constexpr double lowLimit = 45.0;
// The lanes chart: the events at the bottom, then one lane per digital curve, the first at the top.
constexpr double lanePitch = 1.5;
constexpr double laneHigh = 1.0; // a lane's height at 1
// Signed, because laneBase subtracts a lane's number from it.
constexpr int laneCount = static_cast<int>(trendCurveCount - firstTrendLane);
// The plot areas' margins in pixels, the same left and right in both charts so their time axes line up.
constexpr qreal leftMargin = 78;
constexpr qreal rightMargin = 64;
constexpr qreal analogTop = 40; // room for the legend
constexpr qreal analogBottom = 8;
constexpr qreal lanesTop = 36;
constexpr qreal lanesBottom = 46; // room for the time axis's labels and title
// In seconds. It keeps a span from shrinking to nothing, which the logarithm in setTimeRange and
// the division by the span in rebuildSeries could not take.
constexpr double shortestSpan = 0.5;
// Where the events' marks sit in the lanes chart: two rows, so that marks that often come together
// (START and a fault armed on it, a pause and its resume) sit one above the other.
constexpr double upperMarks = 0.85;
constexpr double lowerMarks = -0.35;
constexpr double lanesBottomValue = -0.75; // the events lane's lower edge

std::size_t index(TrendCurve curve) {
    return static_cast<std::size_t>(curve);
}

// Where a lane's 0 sits in the lanes chart.
double laneBase(std::size_t curve) {
    // Needs a curve from firstTrendLane on; a smaller one would wrap around. The last lane gets
    // 1.5, clear of the upper marks at 0.85, and each lane before it sits 1.5 higher.
    return lanePitch * static_cast<double>(laneCount - static_cast<int>(curve - firstTrendLane));
}

// A feed's point as a chart's point: a lane's 0 and 1 at its place in the lanes chart.
QPointF chartPoint(std::size_t curve, TrendPoint point) {
    if (curve < firstTrendLane) {
        return {point.time, point.value};
    }
    // With a height of 1 in a pitch of 1.5, a gap of 0.5 stays between a lane at 1 and the 0 of
    // the lane above.
    return {point.time, laneBase(curve) + point.value * laneHigh};
}

// A value axis from `from` to `to` with whole-number labels, `ticks` ticks and a title.
QValueAxis* valueAxis(double from, double to, int ticks, const QString& title) {
    // Has no parent: the caller hands it to a chart, which then owns it.
    auto* axis = new QValueAxis;
    axis->setRange(from, to);
    axis->setTickCount(ticks);
    axis->setLabelFormat(QStringLiteral("%.0f"));
    axis->setTitleText(title);
    return axis;
}

// The lanes chart's left axis: each digital curve's name at its lane, the events' lane at the bottom.
QCategoryAxis* laneAxis() {
    auto* lanes = new QCategoryAxis;
    lanes->setStartValue(lanesBottomValue);
    lanes->append(QStringLiteral("events"), 1.25);
    // A category is given by its upper end, so they are appended from the bottom up, last curve
    // first. The events take -0.75 to 1.25, the last lane 1.25 to 2.75, the next 2.75 to 4.25. The
    // test comes before the decrement, so the body still sees firstTrendLane and the unsigned
    // counter stops there.
    for (std::size_t c = trendCurveCount; c-- > firstTrendLane;) {
        lanes->append(QString::fromUtf8(trendCurveName(static_cast<TrendCurve>(c))), laneBase(c) + 1.25);
    }
    lanes->setRange(lanesBottomValue,
                    laneBase(firstTrendLane) + 1.3); // a little over, or the top lane's name hides
    lanes->setGridLineVisible(false);
    return lanes;
}

// How one kind of event is drawn: its legend name, marker and colour, and the height of its row in
// the lanes chart.
struct MarkStyle {
    TraceEvent event = TraceEvent::Start;
    const char* name = "";
    QScatterSeries::MarkerShape shape = QScatterSeries::MarkerShapeCircle;
    QColor colour;
    double row = upperMarks;
};

// Built once, on the first call. An event without an entry gets no series from addMarks, hence the
// null checks where m_marks is walked; the Fault entry must stay, as setFaultsShown uses its
// series without such a check.
const std::array<MarkStyle, 6>& markStyles() {
    static const std::array<MarkStyle, 6> styles{{
        {TraceEvent::Start, "START", QScatterSeries::MarkerShapeTriangle, QColor(0x1b, 0x9e, 0x3e),
         upperMarks},
        {TraceEvent::Reset, "Reset", QScatterSeries::MarkerShapeRectangle, QColor(0x1f, 0x5f, 0xbf),
         upperMarks},
        {TraceEvent::Pause, "Pause", QScatterSeries::MarkerShapeRotatedRectangle, QColor(0x60, 0x60, 0x60),
         upperMarks},
        {TraceEvent::Resume, "Resume", QScatterSeries::MarkerShapeCircle, QColor(0xa0, 0xa0, 0xa0),
         lowerMarks},
        {TraceEvent::Error, "Error", QScatterSeries::MarkerShapeStar, QColor(0xd0, 0x10, 0x10), lowerMarks},
        {TraceEvent::Fault, "Fault", QScatterSeries::MarkerShapePentagon, QColor(0xb0, 0x30, 0xc0),
         lowerMarks},
    }};
    return styles;
}

// The row an event's marks sit on.
double markRow(std::size_t event) {
    for (const MarkStyle& style : markStyles()) {
        if (static_cast<std::size_t>(style.event) == event) {
            return style.row;
        }
    }
    // An event without a style has no series to show the point, so the row does not matter.
    return upperMarks;
}

} // namespace

/// A chart view whose mouse moves the trend's time axis: the wheel zooms around the pointer, a drag
/// with the left button pans.
class TrendView final : public QChartView {
public:
    TrendView(QChart* chart, TrendWindow& window)
        : QChartView(chart)
        , m_window(window) {
        setRenderHint(QPainter::Antialiasing);
        // The base class's own drag modes would compete with the panning below.
        setDragMode(QGraphicsView::NoDrag);
        scene()->setBackgroundBrush(Qt::white); // in the exports too
    }

protected:
    // One notch of a common wheel is 120 units: turned up it leaves 0.8 of the span, turned down
    // it gives 1.25 times the span. Finer devices send parts of a notch, and three events of 40
    // multiply to the same 0.8.
    void wheelEvent(QWheelEvent* event) override {
        const double steps = event->angleDelta().y() / 120.0;
        // A sideways scroll has no vertical part. Zooming by a factor of 1 would change nothing to
        // see, but would still fix the span and end the live view.
        if (steps != 0.0) {
            m_window.zoom(std::pow(0.8, steps), timeAt(event->position().x()));
        }
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            m_dragX = event->position().x();
            m_dragging = true;
            event->accept();
            return;
        }
        QChartView::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (m_dragging) {
            const double x = event->position().x();
            // Both times are read before the span moves, so what was under the pointer stays under
            // it. With 60 s across 600 pixels, a drag 10 pixels to the right pans by -1 s, to
            // earlier times.
            m_window.pan(timeAt(m_dragX) - timeAt(x));
            // The next move is measured from here, because the span has already followed this one.
            m_dragX = x;
            event->accept();
            return;
        }
        QChartView::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        m_dragging = false;
        QChartView::mouseReleaseEvent(event);
    }

private:
    // Maps a horizontal position in the view linearly onto the shown span; left or right of the
    // plot area it runs on beyond the span's ends. An area without width gives the span's start
    // instead of a division by zero.
    double timeAt(double x) const {
        const QRectF area = chart()->plotArea();
        const double from = m_window.spanFrom();
        const double to = m_window.spanTo();
        return area.width() > 0 ? from + (x - area.left()) / area.width() * (to - from) : from;
    }

    TrendWindow& m_window;
    double m_dragX = 0.0;
    bool m_dragging = false;
};

TrendWindow::TrendWindow(const Recorder& recorder, RunActions& actions, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_feed(recorder) {
    setWindowTitle(QStringLiteral("Trend"));
    setObjectName(QStringLiteral("trendWindow"));
    setAttribute(Qt::WA_QuitOnClose, false); // the program ends with its main window, trend or not
    // Qt holds back a hidden widget's resize event until it is shown. By then the views exist that
    // resizeEvent passes to placePlotAreas.
    resize(1000, 640);
    setMinimumSize(720, 460); // smaller, the axes' numbers no longer fit beside the charts
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QWidget(this);
    buildButtons(actions, *bar);
    layout->addWidget(bar);
    // Must come before the views are added to the layout and before setTimeRange, which writes to
    // the time axes made here.
    buildCharts();
    layout->addWidget(m_analogView, 3);
    layout->addWidget(m_lanesView, 2);
    actions.addTo(*this);

    // Set up here but started by showEvent, so a window that is built and not shown reads nothing.
    m_timer.setInterval(refreshMilliseconds);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { refresh(); });
    setTimeRange(0.0, followSeconds);
}

TrendWindow::~TrendWindow() = default;

void TrendWindow::buildButtons(RunActions& actions, QWidget& bar) {
    auto* row = new QHBoxLayout(&bar);
    row->setContentsMargins(0, 0, 0, 0);
    for (QAction* action : {&actions.pause, &actions.step}) {
        auto* button = new QToolButton(&bar);
        button->setDefaultAction(action); // the run's own action: checked and enabled as it is
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        row->addWidget(button);
    }
    row->addSpacing(16);
    auto* whole = new QPushButton(QStringLiteral("Whole run"), &bar);
    whole->setObjectName(QStringLiteral("wholeRunButton"));
    QObject::connect(whole, &QPushButton::clicked, this, [this] { showWholeRun(); });
    row->addWidget(whole);
    auto* batch = new QPushButton(QStringLiteral("Fit the batch"), &bar);
    batch->setObjectName(QStringLiteral("fitBatchButton"));
    batch->setToolTip(QStringLiteral("The last batch, from its START, across the whole width"));
    QObject::connect(batch, &QPushButton::clicked, this, [this] { fitTheBatch(); });
    row->addWidget(batch);
    // Kept as a member because the span methods set its check mark to match the mode.
    m_follow = new QPushButton(QStringLiteral("Follow live"), &bar);
    m_follow->setObjectName(QStringLiteral("followLiveButton"));
    m_follow->setCheckable(true);
    m_follow->setChecked(true);
    // Connected to clicked, which setChecked does not emit, so the span methods can set the mark
    // without coming back here. A click on the checked button unchecks it first, and followLive
    // checks it again.
    QObject::connect(m_follow, &QPushButton::clicked, this, [this] { followLive(); });
    row->addWidget(m_follow);
    row->addStretch(1);
    auto* png = new QPushButton(QStringLiteral("Export PNG…"), &bar);
    auto* svg = new QPushButton(QStringLiteral("Export SVG…"), &bar);
    png->setObjectName(QStringLiteral("exportPngButton"));
    svg->setObjectName(QStringLiteral("exportSvgButton"));
    QObject::connect(png, &QPushButton::clicked, this, [this] { exportWithDialog(false); });
    QObject::connect(svg, &QPushButton::clicked, this, [this] { exportWithDialog(true); });
    row->addWidget(png);
    row->addWidget(svg);
}

QColor TrendWindow::colourOf(TrendCurve curve) {
    switch (curve) {
    case TrendCurve::Level:
        return {0x1f, 0x6f, 0xd0};
    case TrendCurve::Temperature:
        return {0xe0, 0x20, 0x20};
    case TrendCurve::Pump:
        return {0x8a, 0x5a, 0x2b};
    case TrendCurve::Valve:
        return {0x1f, 0x6f, 0xd0};
    case TrendCurve::Heater:
        return {0xe0, 0x60, 0x10};
    case TrendCurve::Chiller:
        return {0x10, 0xa0, 0xc0};
    case TrendCurve::D0:
        return {0x1b, 0x9e, 0x3e};
    case TrendCurve::D2:
        return {0x9b, 0x30, 0xb0};
    case TrendCurve::D3:
        return {0x40, 0x40, 0x40};
    // Not a curve. Named in place of a default case, so that a compiler with switch warnings on
    // reports a curve that has no colour.
    case TrendCurve::Count:
        break;
    }
    return Qt::black;
}

// The order matters: axes before the series that attach to them, and the series and marks before
// the legends, whose markers belong to them. The views come last and take over the finished
// charts.
void TrendWindow::buildCharts() {
    m_analog = new QChart;
    m_lanes = new QChart;
    for (QChart* chart : {m_analog, m_lanes}) {
        // The series are replaced as a whole on a refresh, and an animation would start over each
        // time.
        chart->setAnimationOptions(QChart::NoAnimation);
        chart->setBackgroundRoundness(0);
        chart->setMargins(QMargins(0, 0, 0, 0));
        // The view paints the ground, not the chart: the chart's own background follows the chart item's
        // geometry, which lags behind the view when the window opens while the run goes, and showed as a
        // white patch at the top left.
        chart->setBackgroundVisible(false);
    }
    addTimeAxes();
    // The tick counts give whole steps: 12 ticks over 0 to 22 are 2 apart, 11 ticks over 20 to 220
    // are 20 apart.
    auto* level = valueAxis(0, 22, 12, QStringLiteral("Level"));
    auto* temperature = valueAxis(20, 220, 11, QStringLiteral("°F"));
    m_analog->addAxis(level, Qt::AlignLeft);
    m_analog->addAxis(temperature, Qt::AlignRight);
    auto* lanes = laneAxis();
    m_lanes->addAxis(lanes, Qt::AlignLeft);

    addCurves(*level, *temperature, *lanes);
    addLimits(*temperature);
    addMarks(*lanes);
    placeLegends();

    m_analogView = new TrendView(m_analog, *this);
    m_lanesView = new TrendView(m_lanes, *this);
}

void TrendWindow::addTimeAxes() {
    // An axis belongs to one chart, so there are two, and setTimeRange gives both the same range
    // and ticks.
    for (std::size_t n = 0; n < 2; ++n) {
        m_timeAxis[n] = new QValueAxis;
        // Ticks sit at multiples of the interval counted from 0, not from the range's start, so
        // they move with the curves while the span follows the run.
        m_timeAxis[n]->setTickType(QValueAxis::TicksDynamic);
        m_timeAxis[n]->setTickAnchor(0);
    }
    // The lanes chart below carries the numbers for both; the 8 pixels under the upper plot have
    // no room for them.
    m_timeAxis[0]->setLabelsVisible(false);
    m_timeAxis[1]->setTitleText(QStringLiteral("Run time (s)"));
    m_analog->addAxis(m_timeAxis[0], Qt::AlignBottom);
    m_lanes->addAxis(m_timeAxis[1], Qt::AlignBottom);
}

void TrendWindow::addCurves(QValueAxis& level, QValueAxis& temperature, QAbstractAxis& lanes) {
    for (std::size_t c = 0; c < trendCurveCount; ++c) {
        auto* series = new QLineSeries;
        series->setName(QString::fromUtf8(trendCurveName(static_cast<TrendCurve>(c))));
        series->setPen(QPen(colourOf(static_cast<TrendCurve>(c)), 2));
        QChart* chart = c < firstTrendLane ? m_analog : m_lanes;
        // The chart must own the series before attachAxis can tie it to one of that chart's axes.
        chart->addSeries(series);
        series->attachAxis(c < firstTrendLane ? m_timeAxis[0] : m_timeAxis[1]);
        // A curve that is neither the level nor the temperature is scaled by the lanes axis, which
        // fits the heights chartPoint gives it.
        series->attachAxis(c == index(TrendCurve::Level)         ? &level
                           : c == index(TrendCurve::Temperature) ? &temperature
                                                                 : &lanes);
        m_series[c] = series;
    }
}

void TrendWindow::addLimits(QValueAxis& temperature) {
    for (std::size_t n = 0; n < 2; ++n) {
        auto* limit = new QLineSeries;
        limit->setName(n == 0 ? QStringLiteral("160 °F") : QStringLiteral("45 °F"));
        limit->setPen(QPen(QColor(0x70, 0x70, 0x70), 1.5, Qt::DashLine));
        const double value = n == 0 ? highLimit : lowLimit;
        // A first guess at the ends; refresh stretches the line over the run once there are
        // records.
        limit->append({QPointF(0, value), QPointF(followSeconds, value)});
        m_analog->addSeries(limit);
        limit->attachAxis(m_timeAxis[0]);
        limit->attachAxis(&temperature);
        m_limits[n] = limit;
    }
}

void TrendWindow::addMarks(QAbstractAxis& lanes) {
    for (const MarkStyle& style : markStyles()) {
        auto* marks = new QScatterSeries;
        marks->setName(QString::fromUtf8(style.name));
        marks->setMarkerShape(style.shape);
        marks->setMarkerSize(11);
        marks->setColor(style.colour);
        marks->setBorderColor(style.colour.darker());
        m_lanes->addSeries(marks);
        marks->attachAxis(m_timeAxis[1]);
        marks->attachAxis(&lanes);
        // Filed by the event's number, not by its place in the style table, so that store and
        // rebuildMarks find it directly.
        m_marks[static_cast<std::size_t>(style.event)] = marks;
    }
}

void TrendWindow::placeLegends() {
    // The lanes are named on their axis; the lanes chart's legend names only the events' markers.
    for (std::size_t c = firstTrendLane; c < trendCurveCount; ++c) {
        for (QLegendMarker* marker : m_lanes->legend()->markers(m_series[c])) {
            marker->setVisible(false);
        }
    }
    // The legends sit in the strip above the plot areas, which are placed by hand (placePlotAreas).
    for (QChart* chart : {m_analog, m_lanes}) {
        // A detached legend is left out of the chart's own layout and keeps the place
        // placePlotAreas gives it.
        chart->legend()->detachFromChart();
        chart->legend()->setBackgroundVisible(false);
        chart->legend()->setAlignment(Qt::AlignTop);
    }
    // Applies the current setting to the new marks and their legend entry; it needs both to exist.
    setFaultsShown(m_faultsShown);
}

// Filters the Fault marks anew from m_faultMarks, which holds the faults read so far together with
// where they came from. So a switch to a narrower view and back loses none of them.
void TrendWindow::setFaultsShown(TraceContent shown) {
    m_faultsShown = shown;
    const auto fault = static_cast<std::size_t>(TraceEvent::Fault);
    std::vector<double>& times = m_markTimes[fault];
    times.clear();
    for (const TrendMark& mark : m_faultMarks) {
        if (faultBelongsIn(mark.fromPanel, shown)) {
            times.push_back(mark.time);
        }
    }
    // Before the first records there is nothing to draw; the times are then filled in by store.
    if (m_feed.hasTail()) {
        rebuildMarks(fault);
    }
    // In the plant's view the legend entry goes as well, or it would tell that there are faults to
    // look for.
    const bool any = shown != TraceContent::PlantView;
    m_marks[fault]->setVisible(any);
    for (QLegendMarker* marker : m_lanes->legend()->markers(m_marks[fault])) {
        marker->setVisible(any);
    }
}

// A hidden window catches up through showEvent; one already open is brought to the front with its
// span unchanged.
void TrendWindow::open() {
    if (!isVisible()) {
        show();
    }
    raise();
    activateWindow();
}

void TrendWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Comes before the refresh, which thins the curves by the plot area's width.
    placePlotAreas();
    refresh();
    m_timer.start();
}

void TrendWindow::hideEvent(QHideEvent* event) {
    m_timer.stop(); // a closed trend costs the run nothing
    QWidget::hideEvent(event);
}

void TrendWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePlotAreas();
}

void TrendWindow::placePlotAreas() {
    const auto place = [](QChartView* view, qreal top, qreal bottom) {
        const QSizeF size = view->size();
        // At least one pixel, so that a view smaller than its margins still gives a valid area. A
        // view 1000 pixels wide leaves 1000 - 78 - 64 = 858 for the plot.
        const qreal width = std::max<qreal>(size.width() - leftMargin - rightMargin, 1);
        view->chart()->setPlotArea(
            QRectF(leftMargin, top, width, std::max<qreal>(size.height() - top - bottom, 1)));
        // The legend fills the strip above the plot with 4 pixels free over and under it: 32 high
        // in the upper chart, 28 in the lower.
        view->chart()->legend()->setGeometry(QRectF(leftMargin, 4, width, top - 8));
        view->chart()->legend()->update();
    };
    place(m_analogView, analogTop, analogBottom);
    place(m_lanesView, lanesTop, lanesBottom);
}

// Reads what is new, then brings the limit lines and the time axes up to date for the mode. In a
// fixed span the curves and marks on screen stay as they are, and the news waits in the store for
// the next rebuild.
void TrendWindow::refresh() {
    constexpr int mostChunks = 8; // a long run opened late is read over a few refreshes
    bool any = false;
    // The count is tested before the read, so no chunk is taken from the feed and then dropped
    // when the limit is reached.
    for (int n = 0; n < mostChunks && m_feed.read(m_update); ++n) {
        store(m_update);
        if (m_span != Span::Fixed) {
            appendToSeries(m_update);
        }
        any = true;
    }
    if (!any || !m_feed.hasTail()) {
        return;
    }
    // Never shorter than the live window, so the limit lines cross the whole width from the start
    // of a run.
    const double end = std::max(m_feed.now(), m_feed.start() + followSeconds);
    for (std::size_t n = 0; n < 2; ++n) {
        const double value = n == 0 ? highLimit : lowLimit;
        m_limits[n]->replace(QList<QPointF>{QPointF(m_feed.start(), value), QPointF(end, value)});
    }
    if (m_span == Span::Follow) {
        // Until followSeconds have passed the window stands still and fills from the left; after
        // that its right edge moves with the run.
        const double to = std::max(m_feed.now(), m_feed.start() + followSeconds);
        setTimeRange(to - followSeconds, to);
        // What scrolled off the left edge leaves the chart, all but the point the curve comes from.
        for (QLineSeries* series : m_series) {
            int gone = 0;
            // Counts a point as gone when the one after it is also left of the edge. With points
            // at 1, 2, 3 and 5 s and the edge at 4, the first two go and 3 stays, from where the
            // line enters the picture.
            while (gone + 1 < series->count() && series->at(gone + 1).x() < spanFrom()) {
                ++gone;
            }
            if (gone > 0) {
                series->removePoints(0, gone);
            }
        }
        for (QScatterSeries* marks : m_marks) {
            int gone = 0;
            // Marks are not joined by lines, so those left of the edge can go without keeping one.
            while (marks != nullptr && gone < marks->count() && marks->at(gone).x() < spanFrom()) {
                ++gone;
            }
            if (gone > 0) {
                marks->removePoints(0, gone);
            }
        }
    } else if (m_span == Span::Whole) {
        setTimeRange(m_feed.start(), std::max(m_feed.now(), m_feed.start() + shortestSpan));
        // A rebuild leaves at most about four points to a pixel column, half of this limit, so it
        // is not needed again at the next refresh. For a plot 850 pixels wide the limit is 6800
        // points, and a rebuild leaves some 3400.
        const qsizetype most = 8 * static_cast<qsizetype>(m_analog->plotArea().width());
        if (std::any_of(m_series.begin(), m_series.end(),
                        [most](QLineSeries* s) { return s->count() > most; })) {
            rebuildSeries(); // thinned to the pixels again
        }
    }
}

// Adds a chunk to the lasting store, in every span mode. The corners stay in order of time, which
// the binary searches here and in rebuildSeries rely on.
void TrendWindow::store(const TrendFeed::Update& update) {
    for (std::size_t c = 0; c < trendCurveCount; ++c) {
        std::vector<QPointF>& corners = m_corners[c];
        if (update.lost > 0) {
            // The ring dropped the oldest records: so do the curves, all but the value they start at.
            const auto first = std::lower_bound(corners.begin(), corners.end(), m_feed.start(),
                                                [](const QPointF& p, double t) { return p.x() < t; });
            // The last corner before the new start holds the value the curve has there, so it is
            // kept and moved to the start. With the start at 10 s and corners at 3, 7 and 12, the
            // first is erased and 7 becomes 10.
            if (first - corners.begin() > 1) {
                corners.erase(corners.begin(), first - 1);
                corners.front().setX(m_feed.start());
            }
        }
        for (const TrendPoint& corner : update.corners[c]) {
            corners.push_back(chartPoint(c, corner));
        }
    }
    std::array<QList<QPointF>, static_cast<std::size_t>(TraceEvent::Count)> added; // shown with one replace
    for (const TrendMark& mark : update.marks) {
        const auto event = static_cast<std::size_t>(mark.event);
        if (mark.event == TraceEvent::Fault) {
            // Kept even when it is filtered out below, so that setFaultsShown can bring it back.
            m_faultMarks.push_back(mark); // the fault of a student's exercise stays out of the chart
            if (!faultBelongsIn(mark.fromPanel, m_faultsShown)) {
                continue;
            }
        }
        m_markTimes[event].push_back(mark.time);
        added[event].append(QPointF(mark.time, markRow(event)));
    }
    // The times are already stored, so in a fixed span the series can wait for rebuildMarks.
    for (std::size_t event = 0; event < added.size() && m_span != Span::Fixed; ++event) {
        if (m_marks[event] != nullptr && !added[event].isEmpty()) {
            QList<QPointF> all = m_marks[event]->points();
            all.append(added[event]);
            m_marks[event]->replace(all);
        }
    }
}

// The curve's end as the feed has it now, in the chart's coordinates. It needs a feed with a tail,
// so call it after a successful read or a hasTail check.
QPointF TrendWindow::tailOf(std::size_t curve) const {
    return chartPoint(curve, m_feed.tail(static_cast<TrendCurve>(curve)));
}

// While the span is not fixed, a series ends in a provisional point, the tail, which is no stored
// corner. A new chunk takes it off, adds the corners and puts a new tail at the end: points at 1,
// 2 and a tail at 5 with a corner at 6 and the tail now at 8 become 1, 2, 6, 8.
void TrendWindow::appendToSeries(const TrendFeed::Update& update) {
    for (std::size_t c = 0; c < trendCurveCount; ++c) {
        QLineSeries& series = *m_series[c];
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(update.corners[c].size()) + 1);
        for (const TrendPoint& corner : update.corners[c]) {
            points.append(chartPoint(c, corner));
        }
        points.append(tailOf(c));
        // One replace of the whole list: the chart lays out and strokes its line once per change, and
        // appending a list is a change per point, which made a refresh of a long run's thousands of new
        // corners take seconds (each one stroking the whole line again).
        QList<QPointF> all = series.points();
        if (!all.isEmpty()) {
            all.removeLast(); // the old tail makes room
        }
        all.append(points);
        series.replace(all);
    }
}

// Fills the series anew from the stored corners for the span now on the time axes, so setTimeRange
// must come first. Without a tail there is nothing to end the curves with, and they are left
// alone.
void TrendWindow::rebuildSeries() {
    if (!m_feed.hasTail()) {
        return;
    }
    const double from = spanFrom();
    const double to = spanTo();
    const double columns = std::max<qreal>(m_analog->plotArea().width(), 1);
    for (std::size_t c = 0; c < trendCurveCount; ++c) {
        const std::vector<QPointF>& corners = m_corners[c];
        const auto byTime = [](const QPointF& p, double t) { return p.x() < t; };
        auto first = std::lower_bound(corners.begin(), corners.end(), from, byTime);
        auto last = std::lower_bound(first, corners.end(), to, byTime);
        first = first == corners.begin() ? first : first - 1; // where the curve comes from
        last = last == corners.end() ? last : last + 1;       // and where it goes
        // Many points to a pixel column keep the column's first, lowest, highest and last: the same lines.
        QList<QPointF> points;
        auto column = first;
        while (column != last) {
            // The pixel column a corner falls in. Over 0 to 100 s and 800 columns, a column is
            // 0.125 s wide and a corner at 10.3 s lies in column 82.
            const auto bucket = static_cast<long>((column->x() - from) / (to - from) * columns);
            auto next = column;
            auto low = column;
            auto high = column;
            while (next != last && static_cast<long>((next->x() - from) / (to - from) * columns) == bucket) {
                low = next->y() < low->y() ? next : low;
                high = next->y() > high->y() ? next : high;
                ++next;
            }
            // Stands for no point kept yet: the candidates all lie before last.
            auto previous = last;
            // Taking the earlier of lowest and highest first keeps the points in order of time.
            // One corner can fill several of the four places, but equal ones are then neighbours,
            // so comparing with the previous one is enough. Values 5, 9, 2, 6 are all kept; of 5,
            // 6, 7, 9 just the first and last remain.
            for (const auto keep : {column, std::min(low, high), std::max(low, high), next - 1}) {
                if (keep != previous) {
                    points.append(*keep);
                    previous = keep;
                }
            }
            column = next;
        }
        // When corners beyond the right edge were left out, the one kept there already leads the
        // line out of the picture, and the tail would draw a false line to the run's end.
        if (last == corners.end()) {
            points.append(tailOf(c));
        }
        m_series[c]->replace(points);
    }
    for (std::size_t event = 0; event < m_marks.size(); ++event) {
        rebuildMarks(event);
    }
}

// The event's marks within the shown span.
void TrendWindow::rebuildMarks(std::size_t event) {
    if (m_marks[event] == nullptr) {
        return;
    }
    const double from = spanFrom();
    const double to = spanTo();
    QList<QPointF> shown;
    for (const double time : m_markTimes[event]) {
        // Marks outside the span are dropped, including the nearest ones, as no line leads to
        // them.
        if (time >= from && time <= to) {
            shown.append(QPointF(time, markRow(event)));
        }
    }
    m_marks[event]->replace(shown);
}

// Counts the points in the chart, after thinning and with the tail, not the stored corners.
int TrendWindow::pointCount(TrendCurve curve) const {
    return m_series[index(curve)]->count();
}

void TrendWindow::setTimeRange(double from, double to) {
    // Ticks at round times: 1, 2 or 5 times a power of ten, about eight of them across.
    const double rough = (to - from) / 8;
    // Needs `to` greater than `from`, or the logarithm has no usable value. A span of 60 s gives
    // 7.5, so power 1 and a step of 5; 100 s gives 12.5, so power 10 and a step of 10.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double step = rough / power < 2 ? power : rough / power < 5 ? 2 * power : 5 * power;
    for (QValueAxis* axis : m_timeAxis) {
        axis->setRange(from, to);
        axis->setTickInterval(step);
        axis->setLabelFormat(step < 1 ? QStringLiteral("%.1f") : QStringLiteral("%.0f"));
    }
}

void TrendWindow::followLive() {
    m_span = Span::Follow;
    m_follow->setChecked(true);
    const double to = std::max(m_feed.now(), m_feed.start() + followSeconds);
    setTimeRange(to - followSeconds, to);
    // Comes after the new range, which it reads back. It is needed because the series may hold
    // just the part of another span.
    rebuildSeries();
}

void TrendWindow::showWholeRun() {
    m_span = Span::Whole;
    m_follow->setChecked(false);
    // A run that has barely begun still gets half a second, so the axes have a width.
    setTimeRange(m_feed.start(), std::max(m_feed.now(), m_feed.start() + shortestSpan));
    rebuildSeries();
}

void TrendWindow::fitTheBatch() {
    const std::vector<double>& starts = m_markTimes[static_cast<std::size_t>(TraceEvent::Start)];
    // Without a START the span begins where the recording does.
    const double from = starts.empty() ? m_feed.start() : starts.back();
    const double to = std::max(m_feed.now(), from + shortestSpan);
    // Two per cent on both sides, so a batch of 100 s is shown with 2 s of room before and after
    // and its START mark is not cut by the edge.
    const double margin = (to - from) * 0.02;
    showSpan(from - margin, to + margin);
}

// The way into a fixed span for zoom, pan and the batch button: the view stays put until
// followLive or showWholeRun ends it.
void TrendWindow::showSpan(double from, double to) {
    m_span = Span::Fixed;
    m_follow->setChecked(false);
    // Widened around its middle: 10.0 to 10.2 s becomes 9.85 to 10.35.
    if (to - from < shortestSpan) {
        const double middle = (from + to) / 2;
        from = middle - shortestSpan / 2;
        to = middle + shortestSpan / 2;
    }
    setTimeRange(from, to);
    rebuildSeries();
}

void TrendWindow::zoom(double factor, double centre) {
    // Both ends move towards or away from `centre` in proportion, so it keeps its place on screen.
    // From 0 to 100 s, a factor of 0.8 around 25 gives 5 to 85, with 25 still a quarter of the way
    // across.
    showSpan(centre - (centre - spanFrom()) * factor, centre + (spanTo() - centre) * factor);
}

void TrendWindow::pan(double seconds) {
    showSpan(spanFrom() + seconds, spanTo() + seconds);
}

// The views one right under the other, without the window's button row or the layout's spacing.
QSize TrendWindow::pictureSize() const {
    return {m_analogView->width(), m_analogView->height() + m_lanesView->height()};
}

QRectF TrendWindow::plotArea() const {
    return m_analog->plotArea();
}

// Draws both scenes at their size on screen, one unit to a pixel, so the window must have been
// laid out first; writeTrendPicture shows it off screen for that. The two scenes have coordinates
// of their own, so the lower one is read from its origin and moved down in the target.
void TrendWindow::render(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF top(QPointF(0, 0), m_analogView->size());
    const QRectF bottom(QPointF(0, top.height()), m_lanesView->size());
    m_analogView->scene()->render(&painter, top, top);
    m_lanesView->scene()->render(&painter, bottom, QRectF(QPointF(0, 0), m_lanesView->size()));
}

QString TrendWindow::exportPng(const QString& path) const {
    QImage picture(pictureSize(), QImage::Format_RGB32);
    // A new image holds arbitrary pixels, and the scenes may not cover them to the last edge.
    picture.fill(Qt::white);
    {
        // The block ends the painter before the image is saved.
        QPainter painter(&picture);
        render(painter);
    }
    if (!picture.save(path, "PNG")) {
        return QStringLiteral("The trend could not be written to %1.").arg(path);
    }
    return {};
}

QString TrendWindow::exportSvg(const QString& path) const {
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(pictureSize());
    // The view box equals the size, so one unit of the drawing is one pixel of the views.
    svg.setViewBox(QRect(QPoint(0, 0), pictureSize()));
    svg.setTitle(QStringLiteral("Trend"));
    QPainter painter;
    // Fails when the file cannot be opened for writing.
    if (!painter.begin(&svg)) {
        return QStringLiteral("The trend could not be written to %1.").arg(path);
    }
    render(painter);
    // Finishes the SVG document while the generator still exists.
    painter.end();
    return {};
}

void TrendWindow::exportWithDialog(bool svg) {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export the trend"),
        svg ? QStringLiteral("trend.svg") : QStringLiteral("trend.png"),
        svg ? QStringLiteral("SVG picture (*.svg)") : QStringLiteral("PNG picture (*.png)"));
    // Empty when the dialog was cancelled, which is no error.
    if (path.isEmpty()) {
        return;
    }
    // The button decides the format, whatever ending the chosen name has.
    const QString error = svg ? exportSvg(path) : exportPng(path);
    if (!error.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Export the trend"), error);
    }
}

} // namespace pasteurizer::qt
