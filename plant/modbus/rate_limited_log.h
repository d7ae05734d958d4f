#pragma once

#include "plant/modbus/log_sink.h"
#include "plant/modbus/monotonic_clock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pasteurizer::modbus {

/// A log sink in front of another that lets through at most a few lines of one kind a second, so that
/// a flood of connection attempts cannot flood the terminal. The lines held back are counted and told
/// in one line when their second is over: `... 97 more "connected" lines`.
class RateLimitedLog {
public:
    /// Lines of one kind let through per second.
    static constexpr int linesPerSecond = 3;

    explicit RateLimitedLog(const MonotonicClock& clock)
        : m_clock(clock) {}

    /// Where the lines go; null: nowhere. Must outlive this log.
    void setSink(LogSink* sink) { m_sink = sink; }

    /// Passes the line on, or counts it when its kind ("connected", "refused", ...) has had its share of
    /// this second.
    void line(std::string_view kind, std::string_view text);

    /// When a count of held-back lines is due; none while nothing is held back.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> nextDeadline() const;

    /// Tells the counts whose second is over.
    void flush();

private:
    struct Kind {
        std::string name;
        std::chrono::steady_clock::time_point secondStarted;
        int shown = 0;
        int held = 0;
    };

    void tellHeld(Kind& kind);

    const MonotonicClock& m_clock;
    LogSink* m_sink = nullptr;
    std::vector<Kind> m_kinds;
};

} // namespace pasteurizer::modbus
