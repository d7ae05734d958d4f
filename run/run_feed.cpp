#include "run/run_feed.h"

#include "run/run_plan.h"

namespace pasteurizer {
namespace {

// Room for the longest text the logic usually writes (a file name, a clock), made before the run starts
// so that its writes do not allocate.
constexpr std::size_t textRoom = 64;

void reserveTexts(RunSnapshot& snapshot) {
    for (IndicatorState& state : snapshot.indicators) {
        state.text.reserve(textRoom);
    }
}

// Copies what changed of `from` into `to`: the elements whose versions differ, and the rest. A copy
// into a string with room enough does not allocate.
void copyChanged(const RunSnapshot& from, RunSnapshot& to) {
    for (std::size_t i = 0; i < from.indicators.size(); ++i) {
        const IndicatorState& source = from.indicators[i];
        IndicatorState& target = to.indicators[i];
        if (target.textVersion != source.textVersion) {
            target.text.assign(source.text);
            target.textVersion = source.textVersion;
        }
        target.back = source.back;
        target.fill = source.fill;
        target.backVersion = source.backVersion;
        target.fillVersion = source.fillVersion;
    }
    to.time = from.time;
    to.scans = from.scans;
    to.paused = from.paused;
    to.ended = from.ended;
    to.planFinished = from.planFinished;
    to.planCapped = from.planCapped;
    if (to.connection != from.connection) {
        to.connection.assign(from.connection); // rarely: a port that connects or goes away
    }
    if (to.errorNumber != from.errorNumber) {
        to.errorNumber = from.errorNumber;
        to.errorMessage.assign(from.errorMessage); // once: an error ends the run
    }
    to.published = from.published;
}

} // namespace

RunFeed::RunFeed() {
    reserveTexts(m_now);
    for (RunSnapshot& slot : m_snapshots.copies()) {
        reserveTexts(slot);
    }
}

void RunFeed::setText(Indicator id, std::string_view text) {
    IndicatorState& state = m_now.indicators[static_cast<std::size_t>(id)];
    state.text.assign(text);
    state.textVersion = ++m_writes;
    written();
}

void RunFeed::setBackColor(Indicator id, Colour colour) {
    IndicatorState& state = m_now.indicators[static_cast<std::size_t>(id)];
    state.back = colour;
    state.backVersion = ++m_writes;
    written();
}

void RunFeed::setFillColor(Indicator id, Colour colour) {
    IndicatorState& state = m_now.indicators[static_cast<std::size_t>(id)];
    state.fill = colour;
    state.fillVersion = ++m_writes;
    written();
}

void RunFeed::written() {
    if (!m_inTick) {
        publish();
    }
}

void RunFeed::askConnection() {
    if (m_driver != nullptr) {
        m_driver->describeConnection(m_now.connection);
    }
}

void RunFeed::started() {
    askConnection();
    append({RunEvent::Kind::Started, m_now.time, {}, 0});
    publish(); // what the start-up wrote
}

void RunFeed::tickBegins(Timer /*timer*/, RunTime time, std::uint32_t scan) {
    m_now.time = time;
    m_now.scans = scan;
    m_inTick = true;
}

void RunFeed::tickEnds(Timer timer) {
    m_inTick = false;
    if (timer == Timer::Scan && m_now.scans % connectionTicks == 0) {
        askConnection();
    }
    publish();
}

void RunFeed::pressed(Button button, RunTime time) {
    append({RunEvent::Kind::Pressed, time, button, 0});
}

void RunFeed::pausedChanged(bool paused, RunTime time) {
    m_now.paused = paused;
    append({paused ? RunEvent::Kind::Paused : RunEvent::Kind::Resumed, time, {}, 0});
    publish();
}

void RunFeed::errorRaised(int number, std::string_view message) {
    m_now.errorNumber = number;
    m_now.errorMessage.assign(message);
    m_inTick = false; // the tick that raised it ends here
    publish();        // first: a reader that sees the event finds the message in the snapshot
    append({RunEvent::Kind::Error, m_now.time, {}, number});
}

void RunFeed::ended(RunTime time) {
    m_now.ended = true;
    append({RunEvent::Kind::Ended, time, {}, 0});
    publish();
}

void RunFeed::publish() {
    for (FeedPart* part : m_parts) {
        part->publish();
    }
    m_now.planFinished = m_plan != nullptr && m_plan->finished();
    m_now.planCapped = m_plan != nullptr && m_plan->capped();
    m_now.published = ++m_published;
    copyChanged(m_now, m_snapshots.back());
    m_snapshots.publish();
}

void IndicatorFollower::follow(const RunSnapshot& snapshot) {
    for (std::size_t i = 0; i < snapshot.indicators.size(); ++i) {
        const IndicatorState& state = snapshot.indicators[i];
        Applied& applied = m_applied[i];
        const auto id = static_cast<Indicator>(i);
        if (state.textVersion != applied.text) {
            applied.text = state.textVersion;
            m_display.setText(id, state.text);
        }
        if (state.backVersion != applied.back) {
            applied.back = state.backVersion;
            m_display.setBackColor(id, state.back);
        }
        if (state.fillVersion != applied.fill) {
            applied.fill = state.fillVersion;
            m_display.setFillColor(id, state.fill);
        }
    }
}

} // namespace pasteurizer
