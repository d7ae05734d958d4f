// The ring between the caller's thread and the sound thread: order, the rule for a full ring, and
// commands read whole while the caller writes.

#include "sound/sdl/sound_commands.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace pasteurizer {
namespace {

using Kind = SoundCommand::Kind;

std::vector<SoundCommand> takeAll(SoundCommandQueue& queue) {
    std::vector<SoundCommand> taken;
    while (const std::optional<SoundCommand> command = queue.take()) {
        taken.push_back(*command);
    }
    return taken;
}

TEST(SoundCommandQueue, GivesTheCommandsInTheOrderPostedWithTheirFilesAndCounts) {
    SoundCommandQueue queue;
    queue.post(SoundCommand::playWave("Sounds\\clockChimes.wav", 2));
    queue.post(SoundCommand::stop(Kind::StopWave));
    queue.post(SoundCommand::playMidi("37MAMBO.MID"));
    queue.post(SoundCommand::playWave("open-heineken.wav", 1));
    const std::vector<SoundCommand> taken = takeAll(queue);
    ASSERT_EQ(taken.size(), 4U);
    EXPECT_EQ(taken[0].kind, Kind::PlayWave);
    EXPECT_EQ(taken[0].file(), "Sounds\\clockChimes.wav");
    EXPECT_EQ(taken[0].plays, 2);
    EXPECT_EQ(taken[1].kind, Kind::StopWave);
    EXPECT_EQ(taken[2].kind, Kind::PlayMidi);
    EXPECT_EQ(taken[2].file(), "37MAMBO.MID");
    EXPECT_EQ(taken[3].file(), "open-heineken.wav");
    EXPECT_EQ(taken[3].plays, 1);
    EXPECT_EQ(queue.dropped(), 0U);
}

TEST(SoundCommandQueue, ABurstLargerThanTheRingKeepsTheNewestCommands) {
    SoundCommandQueue queue;
    constexpr int extra = 5;
    constexpr int posted = static_cast<int>(SoundCommandQueue::capacity) + extra;
    for (int i = 0; i < posted; ++i) {
        // A long name of its own for each command: a command read while overwritten shows.
        queue.post(SoundCommand::playWave("cue" + std::to_string(i) + ".wav", i));
    }
    const std::vector<SoundCommand> taken = takeAll(queue);
    ASSERT_EQ(taken.size(), SoundCommandQueue::capacity);
    for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].plays, static_cast<int>(i) + extra) << "command " << i;
        EXPECT_EQ(taken[i].file(), "cue" + std::to_string(taken[i].plays) + ".wav");
    }
    EXPECT_EQ(queue.dropped(), static_cast<std::uint64_t>(extra));
    // The ring goes on in order after the burst.
    queue.post(SoundCommand::stop(Kind::StopMidi));
    const std::vector<SoundCommand> after = takeAll(queue);
    ASSERT_EQ(after.size(), 1U);
    EXPECT_EQ(after[0].kind, Kind::StopMidi);
}

TEST(SoundCommandQueue, AFileNameTooLongToCarryIsFlagged) {
    const std::string longest(SoundCommand::maxFileName, 'a');
    EXPECT_FALSE(SoundCommand::playWave(longest, 1).fileNameTooLong());
    EXPECT_EQ(SoundCommand::playWave(longest, 1).file(), longest);
    EXPECT_TRUE(SoundCommand::playMidi(longest + "b").fileNameTooLong());
}

TEST(SoundCommandQueue, AClosedQueueGivesNothingAndEndsTheWait) {
    SoundCommandQueue queue;
    queue.post(SoundCommand::playWave("open-heineken.wav", 1));
    queue.close();
    EXPECT_FALSE(queue.take());
    EXPECT_FALSE(queue.waitForCommand());
}

// One thread posts numbered commands as fast as it can while another takes them: every command taken is
// whole (its file name matches its number), the numbers only rise, and none is lost but by the rule.
TEST(SoundCommandQueue, CommandsAreTakenWholeWhileTheCallerWritesOverTheRing) {
    constexpr int posted = 100000;
    SoundCommandQueue queue;
    std::atomic<int> lastTaken{-1};
    std::uint64_t taken = 0;
    std::uint64_t torn = 0;
    std::uint64_t outOfOrder = 0;
    std::thread soundThread([&] {
        while (queue.waitForCommand()) {
            while (const std::optional<SoundCommand> command = queue.take()) {
                ++taken;
                const std::string expected = std::string(40, static_cast<char>('A' + command->plays % 26)) +
                                             std::to_string(command->plays);
                if (command->file() != expected) {
                    ++torn;
                }
                if (command->plays <= lastTaken.load()) {
                    ++outOfOrder;
                }
                lastTaken = command->plays;
            }
        }
    });
    for (int i = 0; i < posted; ++i) {
        // A long name of its own for each command: a command read while overwritten shows.
        queue.post(
            SoundCommand::playWave(std::string(40, static_cast<char>('A' + i % 26)) + std::to_string(i), i));
    }
    // The newest command is never dropped: wait (bounded) until the sound thread has it.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lastTaken.load() != posted - 1 && std::chrono::steady_clock::now() < bound) {
        std::this_thread::yield();
    }
    queue.close();
    soundThread.join();
    EXPECT_EQ(lastTaken.load(), posted - 1);
    EXPECT_EQ(torn, 0U);
    EXPECT_EQ(outOfOrder, 0U);
    EXPECT_EQ(taken + queue.dropped(), static_cast<std::uint64_t>(posted));
}

} // namespace
} // namespace pasteurizer
