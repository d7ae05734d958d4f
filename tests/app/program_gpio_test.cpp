// The program itself on a board's GPIO lines: the stand-in board is preloaded into it, with a controller
// on its lines that runs a batch, and an operator who clicks START.

#include "tests/app/program_run.h"
#include "tests/support/test_paths.h"

#include <csignal>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pasteurizer {
namespace {

using pasteurizer::testing::testPath;

using testing::ProgramRun;
using namespace std::chrono_literals;

// The data byte a write of the eight data lines carries ("set 17,27,22,23,24,25,12,16 = 0,0,0,0,1,1,1,0",
// D0 first, each line high for a 1 on the Raspberry Pi header); -1 for any other request.
int dataByteOf(const std::string& request) {
    const std::string prefix = "set 17,27,22,23,24,25,12,16 = ";
    if (!request.starts_with(prefix)) {
        return -1;
    }
    int byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
        byte |= (request.at(prefix.size() + 2 * static_cast<std::size_t>(bit)) == '1' ? 1 : 0) << bit;
    }
    return byte;
}

TEST(ProgramOnGpio, AControllerOnTheLinesRunsAWholeBatchAndEveryInputEndsLow) {
    ProgramRun run({"--port", "gpio"},
                   {{"QT_QPA_PLATFORM", "offscreen"},
                    {"SDL_AUDIODRIVER", "dummy"},
                    {"LD_PRELOAD", std::string(testPath("FAKE_GPIOD")) + ":" + testPath("FAKE_OPERATOR")},
                    {"FAKE_GPIOD_CONTROLLER", "batch"},
                    {"ASAN_OPTIONS",
                     std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "") +
                         ":verify_asan_link_order=0"}});
    ASSERT_TRUE(run.waitForRequest("controller done", 180s)) << run.finish(1s).err;
    run.signal(SIGTERM);
    const auto ending = run.finish(60s);
    EXPECT_TRUE(ending.exited) << ending.err;
    EXPECT_EQ(ending.status, 0) << ending.err;

    const auto requests = run.portRequests();
    ASSERT_GE(requests.size(), 3U);
    EXPECT_EQ(requests[0], "open gpiochip0");
    EXPECT_EQ(requests[1], "request inputs 5,6,13,19 pull-up");
    EXPECT_EQ(requests[2], "request outputs 17,27,22,23,24,25,12,16 = 0,0,0,0,0,0,0,0");
    // What the controller received, START apart: the reset image, D3 up, D2 up and down, D3 down, then
    // every line low at the end.
    std::vector<int> lines;
    std::vector<bool> start;
    std::vector<std::string> steps;
    for (const std::string& request : requests) {
        if (request.starts_with("controller ")) {
            steps.push_back(request.substr(11));
        }
        const int byte = dataByteOf(request);
        if (byte < 0) {
            continue;
        }
        if (lines.empty() || lines.back() != (byte & ~1)) {
            lines.push_back(byte & ~1);
        }
        if (start.empty() ? (byte & 1) != 0 : start.back() != ((byte & 1) != 0)) {
            start.push_back((byte & 1) != 0);
        }
    }
    EXPECT_THAT(lines, ::testing::ElementsAre(112, 120, 124, 120, 112, 0));
    EXPECT_THAT(start, ::testing::ElementsAre(true, false)) << "one START pulse";
    EXPECT_THAT(steps, ::testing::ElementsAre("Filling", "Heating", "Chilling", "Draining", "done"));
    const auto end = std::vector<std::string>(requests.end() - 4, requests.end());
    EXPECT_THAT(end, ::testing::ElementsAre("set 17,27,22,23,24,25,12,16 = 0,0,0,0,0,0,0,0",
                                            "release 17,27,22,23,24,25,12,16", "release 5,6,13,19",
                                            "close gpiochip0"))
        << "every output line low before the lines are released";
}

} // namespace
} // namespace pasteurizer
