/*
 * Holds one process-wide pointer to the thread setup, which a ThreadScope loads once when made, so
 * its enter and leave reach the same object even if useThreadSetup changes the pointer between
 * them.
 */
#include "run/thread_setup.h"

#include <atomic>

namespace pasteurizer {
namespace {

class AsTheyCome final : public ThreadSetup {
public:
    bool enter(bool /*realTime*/) override { return false; }
    void leave() override {}
};

AsTheyCome asTheyCome;
std::atomic<ThreadSetup*> chosenSetup{&asTheyCome};

} // namespace

void useThreadSetup(ThreadSetup& setup) {
    chosenSetup.store(&setup, std::memory_order_release);
}

ThreadScope::ThreadScope(bool realTime)
    : m_setup(*chosenSetup.load(std::memory_order_acquire))
    , m_realTime(m_setup.enter(realTime)) {}

ThreadScope::~ThreadScope() {
    m_setup.leave();
}

} // namespace pasteurizer
