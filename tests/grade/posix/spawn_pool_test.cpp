// The pool on real processes: the one place where the time limit is a real clock, so these tests wait
// for it (a second at most).
#include "grade/posix/spawn_pool.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>

namespace {

using namespace std::chrono_literals;
using pasteurizer::grade::ProcessEnd;
using pasteurizer::grade::ProcessJob;

ProcessJob shell(const std::string& script) {
    return {"/bin/sh", {"sh", "-c", script}, "/dev/null", "/dev/null"};
}

TEST(SpawnPool, EachJobEndsAsItsProcessDidAndOnePastItsLimitIsStopped) {
    const std::vector<ProcessJob> jobs = {
        shell("exit 3"),
        shell("exec sleep 30"),
        shell("kill -SEGV $$"),
        {"/nonexistent/program", {"program"}, "/dev/null", "/dev/null"},
    };
    std::map<std::size_t, ProcessEnd> ends;
    pasteurizer::grade::posix::SpawnPool pool;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        pool.runAll(jobs, 2, 1000ms, [&](std::size_t index, const ProcessEnd& end) { ends[index] = end; }));
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_EQ(ends.size(), jobs.size());
    EXPECT_EQ(ends[0].how, ProcessEnd::How::Exited);
    EXPECT_EQ(ends[0].code, 3);
    EXPECT_EQ(ends[1].how, ProcessEnd::How::TimedOut);
    EXPECT_EQ(ends[2].how, ProcessEnd::How::Signalled);
    EXPECT_EQ(ends[2].code, SIGSEGV);
    EXPECT_NE(ends[3].how, ProcessEnd::How::Exited) << "a program that is not there cannot end well";
    // The sleeper was stopped near its limit (asked to end, which sleep does at once), not after 30 s.
    EXPECT_LT(took, 20s);
}

} // namespace
