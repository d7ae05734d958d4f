// The threads' setup on Linux: a thread of the program has a signal stack of its own while it runs, and
// gives it back when it ends.

#include "run/posix/posix_thread_setup.h"
#include "run/scan_thread.h"
#include "run/thread_setup.h"
#include "tests/support/recorded_doubles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <thread>

namespace pasteurizer::posix {
namespace {

// The size of the calling thread's signal stack; 0 when it has none.
std::size_t signalStackSize() {
    stack_t now{};
    ::sigaltstack(nullptr, &now);
    return (now.ss_flags & SS_DISABLE) != 0 ? 0 : now.ss_size;
}

TEST(PosixThreadSetup, AThreadHasASignalStackWhileItsScopeLives) {
    PosixThreadSetup setup;
    useThreadSetup(setup);
    std::size_t inside = 0;
    std::size_t after = 1;
    std::thread thread([&] {
        {
            const ThreadScope scope;
            inside = signalStackSize();
        }
        after = signalStackSize();
    });
    thread.join();
    EXPECT_EQ(inside, 64U * 1024U);
    EXPECT_EQ(after, 0U);
}

// The scan thread is one of them, and asks for real time.
class SpySetup final : public ThreadSetup {
public:
    bool enter(bool realTime) override {
        entered = std::this_thread::get_id();
        askedRealTime = realTime;
        return false;
    }
    void leave() override { left = std::this_thread::get_id(); }

    std::thread::id entered;
    std::thread::id left;
    bool askedRealTime = false;
};

TEST(PosixThreadSetup, TheScanThreadTakesTheProgramsSetup) {
    SpySetup spy;
    useThreadSetup(spy);
    testing::RecordedDoubles doubles;
    ScanThread thread(doubles.run);
    ASSERT_EQ(doubles.run.load(), Run::LoadResult::Ready);
    thread.start();
    thread.stop();
    PosixThreadSetup setup;
    useThreadSetup(setup);
    EXPECT_NE(spy.entered, std::thread::id());
    EXPECT_NE(spy.entered, std::this_thread::get_id());
    EXPECT_EQ(spy.left, spy.entered);
    EXPECT_TRUE(spy.askedRealTime);
}

} // namespace
} // namespace pasteurizer::posix
