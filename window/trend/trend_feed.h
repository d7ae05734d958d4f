#pragma once

#include "run/recorder.h"
#include "run/trace_record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pasteurizer {

/// A point of a trend curve: run time in seconds, and the value.
struct TrendPoint {
    double time = 0.0;
    double value = 0.0;
    friend bool operator==(const TrendPoint&, const TrendPoint&) = default;
};

/// The curves of the trend, analog first, then the digital lanes from the top down.
enum class TrendCurve : std::uint8_t {
    Level,       // 0 to 21
    Temperature, // °F as the model holds it
    Pump,        // the controller's outputs, 0 or 1
    Valve,
    Heater,
    Chiller,
    D0, // the controller's inputs as written to the port, 0 or 1
    D2,
    D3,
    Count,
};
inline constexpr std::size_t trendCurveCount = static_cast<std::size_t>(TrendCurve::Count);
inline constexpr std::size_t firstTrendLane = static_cast<std::size_t>(TrendCurve::Pump);

/// The curve's name as the legend shows it: "Level", "Temperature (°F)", "Pump", ..., "D3".
std::string_view trendCurveName(TrendCurve curve);

/// An event marked on the time axis.
struct TrendMark {
    double time = 0.0;
    TraceEvent event = TraceEvent::Start;
    bool fromPanel = false; // a fault set in the window's fault panel
};

/// True for the events the trend marks: START, Reset, pause, resume, errors and faults.
bool isTrendMark(TraceEvent event);

/// Turns a recorder's records into the trend's curves, a few new points at a time, so that a chart
/// appends instead of rebuilding. Each curve keeps only its corners: a digital lane or the level gets
/// two points per change (a vertical edge), the temperature a point where its slope changes; a flat
/// stretch costs two points however long it lasts. The value since the last corner is the curve's
/// tail: a chart draws it to the present time, and moves it as the run goes on.
class TrendFeed {
public:
    /// What one read brought.
    struct Update {
        std::array<std::vector<TrendPoint>, trendCurveCount> corners; // new corners, per curve
        std::vector<TrendMark> marks;                                 // new events
        std::uint64_t lost = 0; // records the ring dropped before they were read
    };

    /// Reads `recorder`, which must outlive the feed, from its oldest record on.
    explicit TrendFeed(const Recorder& recorder);

    /// Reads the records written since the last read, at most `most` of them, into `update` (cleared
    /// first). Returns true when there was anything new.
    bool read(Update& update, std::size_t most = std::size_t{1} << 16);

    /// The curve's value and time at the newest record read; none before the first sample.
    [[nodiscard]] bool hasTail() const { return m_started; }
    [[nodiscard]] TrendPoint tail(TrendCurve curve) const;
    /// The run time of the newest record read, seconds.
    [[nodiscard]] double now() const { return m_now; }
    /// The run time of the oldest record read, seconds (the start of what the ring still held).
    [[nodiscard]] double start() const { return m_start; }

private:
    void take(const TraceRecord& record, Update& update);
    void stepTo(TrendCurve curve, double time, double value, Update& update);
    void slopeTo(double time, double value, Update& update);

    const Recorder& m_recorder;
    std::uint64_t m_next;
    std::vector<TraceRecord> m_chunk;
    bool m_started = false;
    bool m_sawWrite = false;
    double m_now = 0.0;
    double m_start = 0.0;
    std::array<TrendPoint, trendCurveCount> m_last{}; // each curve's value since its last corner
    TrendPoint m_beforeLast{};                        // the temperature's sample before the last
    bool m_lastIsCorner = true;                       // the temperature's last sample is a corner
};

} // namespace pasteurizer
