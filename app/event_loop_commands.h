#pragma once

#include "run/command_queue.h"

#include <QObject>
#include <functional>
#include <utility>

namespace pasteurizer {

/// Commands from other threads (the lab's broker) for a run ticked on the event loop of the thread that
/// made this: posted to that loop, run between two of its turns. Those still posted when it goes are
/// dropped.
class EventLoopCommands final : public RunCommands {
public:
    void post(std::function<void()> command) override {
        QMetaObject::invokeMethod(&m_context, std::move(command), Qt::QueuedConnection);
    }

private:
    QObject m_context;
};

} // namespace pasteurizer
