#include "run/command_queue.h"

#include <utility>

namespace pasteurizer {

void CommandQueue::post(Command command) {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_posted.push_back(std::move(command));
    }
    m_wake.notify_one();
}

std::size_t CommandQueue::runPending() {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_running.swap(m_posted);
    }
    // Run outside the lock: a command may post another, which then waits for the next call.
    for (Command& command : m_running) {
        command();
    }
    const std::size_t ran = m_running.size();
    m_running.clear(); // keeps its capacity: no allocation on the next turn
    return ran;
}

void CommandQueue::waitUntil(Steady::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait_until(lock, deadline, [this] { return ready(); });
}

void CommandQueue::wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait(lock, [this] { return ready(); });
}

void CommandQueue::close() {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_closed = true;
    }
    m_wake.notify_all();
}

bool CommandQueue::closed() const {
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_closed;
}

RunCommands& immediateCommands() {
    static ImmediateCommands commands;
    return commands;
}

} // namespace pasteurizer
