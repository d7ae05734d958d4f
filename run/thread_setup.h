#pragma once

namespace pasteurizer {

/// What every thread the program starts does on itself first and undoes last, which only the platform
/// knows how to do: give the thread a stack of its own for signal handlers (a crash by stack overflow
/// leaves none for the crash handler's last gasp), and the scan thread real-time priority.
class ThreadSetup {
public:
    virtual ~ThreadSetup() = default;
    /// On the new thread, before its work. True when `realTime` was asked for and granted.
    virtual bool enter(bool realTime) = 0;
    /// On the same thread, after its work.
    virtual void leave() = 0;
};

/// The setup every thread of the program takes from now on. Set once, before the first thread starts
/// (the program sets its platform's); until then threads are left as they come, as in the tests.
void useThreadSetup(ThreadSetup& setup);

/// A thread's setup for as long as it lives: the first thing a thread's function makes.
class ThreadScope {
public:
    explicit ThreadScope(bool realTime = false);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

    /// True when real-time priority was asked for and granted.
    [[nodiscard]] bool realTime() const { return m_realTime; }

private:
    ThreadSetup& m_setup;
    bool m_realTime;
};

} // namespace pasteurizer
