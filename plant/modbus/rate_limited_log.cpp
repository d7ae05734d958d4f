/*
 * Forwards log lines to a sink and counts, for each kind, how many went through in its current
 * second. Surplus lines only raise a count, which goes out as one summary line when the next line
 * of that kind comes after the second is over, or when flush() runs; nextDeadline() gives the time
 * for that.
 */
#include "plant/modbus/rate_limited_log.h"

#include <algorithm>

namespace pasteurizer::modbus {
namespace {

constexpr std::chrono::seconds second{1};

} // namespace

void RateLimitedLog::line(std::string_view kind, std::string_view text) {
    if (m_sink == nullptr) {
        return;
    }
    const auto now = m_clock.now();
    auto found =
        std::find_if(m_kinds.begin(), m_kinds.end(), [kind](const Kind& k) { return k.name == kind; });
    if (found == m_kinds.end()) {
        m_kinds.push_back({std::string(kind), now, 0, 0});
        found = m_kinds.end() - 1;
    } else if (now - found->secondStarted >= second) {
        // The old second's count goes out before the new line, so the sink gets them in order.
        tellHeld(*found);
        found->secondStarted = now;
        found->shown = 0;
    }
    if (found->shown < linesPerSecond) {
        ++found->shown;
        m_sink->line(text);
    } else {
        ++found->held;
    }
}

std::optional<std::chrono::steady_clock::time_point> RateLimitedLog::nextDeadline() const {
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const Kind& kind : m_kinds) {
        // A kind with nothing held sets no deadline, so it wakes nobody.
        if (kind.held > 0 && (!next || kind.secondStarted + second < *next)) {
            next = kind.secondStarted + second;
        }
    }
    return next;
}

void RateLimitedLog::flush() {
    const auto now = m_clock.now();
    for (Kind& kind : m_kinds) {
        if (now - kind.secondStarted >= second) {
            tellHeld(kind);
        }
    }
}

void RateLimitedLog::tellHeld(Kind& kind) {
    if (kind.held > 0 && m_sink != nullptr) {
        m_sink->line("... " + std::to_string(kind.held) + " more \"" + kind.name + "\" lines");
    }
    kind.held = 0;
}

} // namespace pasteurizer::modbus
