#pragma once

#include "run/lab/lab_record.h"

#include <chrono>
#include <optional>

namespace pasteurizer::lab {

/// When the publisher sends the bench's state: on a change (anything but its time), at most once per
/// `gap`; a change held back for the gap goes with the first state that comes once the gap has passed, so
/// that a display gets the run's latest tick as it happens rather than one from a tick ago, or on its own
/// `hold` after the gap when no state comes (the run stopped changing); and at least every `keepAlive`,
/// changed or not.
class StatePacing {
public:
    using Steady = std::chrono::steady_clock;

    static constexpr Steady::duration gap = std::chrono::milliseconds(200); // 5 a second
    static constexpr Steady::duration hold = std::chrono::milliseconds(100);
    static constexpr Steady::duration keepAlive = std::chrono::seconds(10);

    /// The run as it stands at `now`, when its record came.
    void take(const StateRecord& state, Steady::time_point now) {
        if (!m_latest || !sameApartFromTime(*m_latest, state)) {
            m_changed = true;
        }
        m_latest = state;
        m_latestAt = now;
    }

    /// The state to send at `now`, if one is due; it then counts as sent.
    std::optional<StateRecord> due(Steady::time_point now) {
        if (!m_latest) {
            return std::nullopt;
        }
        const bool first = !m_sent;
        const bool fresh = m_latestAt >= m_lastSent + gap; // came once the gap had passed
        const bool changeDue =
            m_changed && (first || (now - m_lastSent >= gap && fresh) || now - m_lastSent >= gap + hold);
        if (!changeDue && !(m_sent && now - m_lastSent >= keepAlive)) {
            return std::nullopt;
        }
        m_sent = true;
        m_changed = false;
        m_lastSent = now;
        return m_latest;
    }

    /// When due() will next have a state to send if no other comes: the time to wake at.
    [[nodiscard]] Steady::time_point nextDue() const {
        if (!m_latest) {
            return Steady::time_point::max();
        }
        if (!m_sent) {
            return m_latestAt;
        }
        return m_lastSent + (m_changed ? gap + hold : keepAlive);
    }

    /// The last state taken, to send again (after a reconnection, retained); empty before any.
    [[nodiscard]] const std::optional<StateRecord>& latest() const { return m_latest; }

private:
    std::optional<StateRecord> m_latest;
    Steady::time_point m_latestAt;
    bool m_changed = false;
    bool m_sent = false;
    Steady::time_point m_lastSent;
};

/// One line at most per `every` of a kind of complaint (a bad command); those held back are counted and
/// told with the next.
class ComplaintLimit {
public:
    using Steady = std::chrono::steady_clock;

    explicit ComplaintLimit(Steady::duration every)
        : m_every(every) {}

    /// True when a complaint at `now` may be said; otherwise it is counted in heldBack().
    bool allows(Steady::time_point now) {
        if (m_said && now - m_last < m_every) {
            ++m_heldBack;
            return false;
        }
        m_said = true;
        m_last = now;
        return true;
    }
    /// The complaints held back since the last one said; reset by taking.
    unsigned takeHeldBack() {
        const unsigned n = m_heldBack;
        m_heldBack = 0;
        return n;
    }

private:
    Steady::duration m_every;
    Steady::time_point m_last;
    bool m_said = false;
    unsigned m_heldBack = 0;
};

} // namespace pasteurizer::lab
