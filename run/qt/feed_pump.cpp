#include "run/qt/feed_pump.h"

namespace pasteurizer::qt {

FeedPump::FeedPump(RunFeed& feed, std::chrono::milliseconds interval)
    : m_feed(feed) {
    m_events.reserve(RunFeed::eventCapacity);
    m_timer.setInterval(interval);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { pull(); });
}

void FeedPump::pull() {
    if (m_pulling) {
        return; // a reader's write on this thread pulls again: what it would get is on its way
    }
    m_pulling = true;
    // The events first: the snapshot taken after them holds at least what they speak of.
    m_events.clear();
    RunEvent event;
    while (m_feed.nextEvent(event)) {
        m_events.push_back(event);
    }
    if (m_feed.take()) {
        for (const SnapshotReader& read : m_readers) {
            read(m_feed.snapshot());
        }
    }
    for (const RunEvent& taken : m_events) {
        for (const EventReader& onEvent : m_eventReaders) {
            onEvent(taken, m_feed.snapshot());
        }
    }
    m_pulling = false;
}

} // namespace pasteurizer::qt
