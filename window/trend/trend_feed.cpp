/*
 * Reads trace records from a recorder in chunks and reduces them to the corner points and event
 * marks that a trend chart appends. Each read resumes at the position where the previous one
 * stopped and passes its records, in order, through one dispatcher that updates the stepped
 * curves, the sloped temperature curve or the marks. The last value of every curve is kept between
 * reads, so an edge or a bend is found even when its records fall in different chunks. Nothing is
 * produced until the first sample has given every curve a starting value.
 */
#include "window/trend/trend_feed.h"

#include "plant/signal_map.h"

#include <algorithm>
#include <cmath>

namespace pasteurizer {
namespace {

constexpr double microsPerSecond = 1e6;
// Slopes closer than this (°F per second) are one straight stretch of the temperature curve.
constexpr double sameSlope = 1e-6;

// The result indexes arrays of trendCurveCount elements, so Count itself must not be passed.
std::size_t index(TrendCurve curve) {
    return static_cast<std::size_t>(curve);
}

double bit(bool on) {
    return on ? 1.0 : 0.0;
}

} // namespace

std::string_view trendCurveName(TrendCurve curve) {
    switch (curve) {
    case TrendCurve::Level:
        return "Level";
    case TrendCurve::Temperature:
        return "Temperature (°F)";
    case TrendCurve::Pump:
        return "Pump";
    case TrendCurve::Valve:
        return "Valve";
    case TrendCurve::Heater:
        return "Heater";
    case TrendCurve::Chiller:
        return "Chiller";
    case TrendCurve::D0:
        return "D0";
    case TrendCurve::D2:
        return "D2";
    case TrendCurve::D3:
        return "D3";
    case TrendCurve::Count:
        break;
    }
    return "";
}

bool isTrendMark(TraceEvent event) {
    switch (event) {
    case TraceEvent::Start:
    case TraceEvent::Reset:
    case TraceEvent::Pause:
    case TraceEvent::Resume:
    case TraceEvent::Error:
    case TraceEvent::Fault:
        return true;
    default:
        return false;
    }
}

TrendFeed::TrendFeed(const Recorder& recorder)
    : m_recorder(recorder)
    , m_next(recorder.oldest()) {}

bool TrendFeed::read(Update& update, std::size_t most) {
    for (auto& corners : update.corners) {
        corners.clear();
    }
    update.marks.clear();
    m_chunk.clear();
    const std::uint64_t from = m_next;
    // The returned position becomes the start of the next read, so a backlog larger than the limit
    // is taken up over several calls.
    m_next = m_recorder.copy(from, m_chunk, most, update.lost);
    if (update.lost > 0 && !m_chunk.empty()) {
        m_start = static_cast<double>(m_chunk.front().time) / microsPerSecond;
    }
    for (const TraceRecord& record : m_chunk) {
        take(record, update);
    }
    // True means that records arrived, not that corners did: a flat stretch may add no point and
    // still move the present time, and with it the tails.
    return !m_chunk.empty();
}

// A stepped curve holds its value, so its tail reaches the newest record's time. The temperature
// is known only at samples, so its tail stays at the last one.
TrendPoint TrendFeed::tail(TrendCurve curve) const {
    if (curve == TrendCurve::Temperature) {
        return m_last[index(curve)];
    }
    return {m_now, m_last[index(curve)].value};
}

void TrendFeed::take(const TraceRecord& record, Update& update) {
    const double time = static_cast<double>(record.time) / microsPerSecond;
    if (!m_started && record.kind != RecordKind::Sample) {
        return; // nothing to draw from until the first sample says where every curve stands
    }
    if (!m_started) {
        m_start = time;
    }
    m_now = std::max(m_now, time);
    switch (record.kind) {
    case RecordKind::Sample: {
        stepTo(TrendCurve::Level, time, record.level, update);
        slopeTo(time, record.temperature, update);
        const signal::ControllerOutputs out = signal::outputsIn(record.status);
        stepTo(TrendCurve::Pump, time, bit(out.drainPump), update);
        stepTo(TrendCurve::Valve, time, bit(out.inletValve), update);
        stepTo(TrendCurve::Heater, time, bit(out.heater), update);
        stepTo(TrendCurve::Chiller, time, bit(out.chiller), update);
        [[fallthrough]]; // the data byte as last written: the same lines as a write
    }
    case RecordKind::Write:
        stepTo(TrendCurve::D0, time, bit((record.data & signal::D0.mask) != 0), update);
        stepTo(TrendCurve::D2, time, bit((record.data & signal::D2.mask) != 0), update);
        stepTo(TrendCurve::D3, time, bit((record.data & signal::D3.mask) != 0), update);
        break;
    case RecordKind::Event:
        if (isTrendMark(record.event)) {
            update.marks.push_back(
                {time, record.event,
                 record.event == TraceEvent::Fault && record.data == TraceRecord::fromPanel});
        }
        break;
    case RecordKind::Wire:
        break; // what the controller saw under a fault: the chart draws the plant's side
    }
    // Set only after the switch, because the first sample must find it false in every helper,
    // including the input lanes reached by the fallthrough, for each curve to get its first
    // corner.
    m_started = true;
}

void TrendFeed::stepTo(TrendCurve curve, double time, double value, Update& update) {
    TrendPoint& last = m_last[index(curve)];
    auto& corners = update.corners[index(curve)];
    if (!m_started) {
        corners.push_back({time, value});
    } else if (value != last.value) {
        // A lane going from 0 to 1 at 5 s adds (5, 0) and (5, 1).
        corners.push_back({time, last.value}); // the vertical edge: the old value, then the new one
        corners.push_back({time, value});
    }
    last = {time, value};
}

void TrendFeed::slopeTo(double time, double value, Update& update) {
    TrendPoint& last = m_last[index(TrendCurve::Temperature)];
    auto& corners = update.corners[index(TrendCurve::Temperature)];
    if (!m_started) {
        corners.push_back({time, value});
        last = {time, value};
        m_lastIsCorner = true;
        return;
    }
    // This also keeps both divisors below above zero, since stored sample times strictly increase.
    if (time <= last.time) {
        return; // a second sample at the same time (the start-up's and a step's) adds nothing
    }
    // The second sample has no earlier slope to compare with, as m_beforeLast is not yet filled.
    if (!m_lastIsCorner) {
        const double before = (last.value - m_beforeLast.value) / (last.time - m_beforeLast.time);
        const double after = (value - last.value) / (time - last.time);
        // The bend lies at the previous sample, so a corner appears one sample late. With 70, 71,
        // 72, 72 at 0, 1, 2 and 3 s, the slope goes from 1 to 0 at the fourth sample and (2, 72)
        // is added.
        if (std::abs(after - before) > sameSlope) {
            corners.push_back(last);
        }
    }
    m_beforeLast = last;
    last = {time, value};
    m_lastIsCorner = false;
}

} // namespace pasteurizer
