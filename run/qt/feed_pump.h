#pragma once

#include "run/run_feed.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

namespace pasteurizer::qt {

/// The one reader of a run's feed on a Qt thread: on a timer of its own it takes the latest snapshot and
/// the events that came since, and hands them to every front end on that thread, the events after the
/// snapshot they belong to.
class FeedPump final : public QObject {
public:
    using SnapshotReader = std::function<void(const RunSnapshot&)>;
    using EventReader = std::function<void(const RunEvent&, const RunSnapshot&)>;

    /// How often the front ends look, unless told otherwise: about once per frame of the screen.
    static constexpr std::chrono::milliseconds defaultInterval{15};

    /// Reads `feed`, which must outlive the pump, on the thread the pump lives on.
    explicit FeedPump(RunFeed& feed, std::chrono::milliseconds interval = defaultInterval);

    /// `read` gets each new snapshot; `onEvent` each event, in order.
    void addReader(SnapshotReader read) { m_readers.push_back(std::move(read)); }
    void addEventReader(EventReader onEvent) { m_eventReaders.push_back(std::move(onEvent)); }

    /// Starts the timer.
    void start() { m_timer.start(); }
    /// Hands on what the feed holds now. The pump's thread.
    void pull();

private:
    RunFeed& m_feed;
    QTimer m_timer;
    std::vector<RunEvent> m_events; // taken before the snapshot, handed on after it
    std::vector<SnapshotReader> m_readers;
    std::vector<EventReader> m_eventReaders;
    bool m_pulling = false;
};

} // namespace pasteurizer::qt
