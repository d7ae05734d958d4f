// The sound device in the real operator window: what the operator hears at start-up and on the
// Audio Test button, recorded through SDL's disk driver.

#include "sound/cues.h"
#include "sound/sdl/sdl_sound.h"
#include "sound/sdl/sound_files.h"
#include "tests/sound/sdl/listening.h"
#include "tests/support/recording_bench.h"
#include "tests/support/test_paths.h"
#include "window/qt/form1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace pasteurizer::testing {
namespace {

namespace fs = std::filesystem;

TEST(OperatorWindow, GreetsAtStartUpAndAgainOnAudioTest) {
    const Samples greeting = readWave(fs::path(testPath("SOURCE_DATA_DIR")) / "open-heineken.wav");
    ASSERT_FALSE(greeting.empty());
    const ScratchFolder scratch;
    // Outlives the inner block: the driver settings must be in place before the device opens, and
    // the file is read once more after the device has closed.
    const DiskOutput output(scratch.path() / "speakers.raw");
    std::size_t clickedAt = 0;
    {
        SdlSound sound(SdlSoundOptions{.folders = {testPath("BUILD_DATA_DIR")}});
        Log log;
        FakePort port{log};
        const ManualClock clock;
        pasteurizer::Run run(port, sound, clock);
        qt::Form1 form(run);
        ASSERT_EQ(run.load(), pasteurizer::Run::LoadResult::Ready);
        // The start-up greeting plays to its end; then the operator presses Audio Test.
        ASSERT_TRUE(output.waitForSound(1));
        // Counts from the first audible sample: one whole greeting plus 0.3 s (6615 samples), so
        // the click lands after the greeting has ended.
        ASSERT_TRUE(
            output.waitForLength(firstSound(output.samples()).value() + greeting.size() + samplesIn(0.3)));
        auto* audioTest = form.findChild<QAbstractButton*>(QStringLiteral("cmd_WAVE"));
        ASSERT_NE(audioTest, nullptr);
        ASSERT_EQ(audioTest->text(), QStringLiteral("Audio Test"));
        // Read just before the click, so a greeting that the click causes cannot begin at a lower
        // index.
        clickedAt = output.samples().size();
        QTest::mouseClick(audioTest, Qt::LeftButton);
        ASSERT_TRUE(output.waitForLength(clickedAt + greeting.size() + samplesIn(0.5)));
    }
    const Samples out = output.samples();
    // A wave may open with silence, which cannot be told from the silence before it. Taking off
    // the greeting's own leading zeros gives its true start: first sound at 1034 with 10 leading
    // zeros means it began at 1024.
    const std::size_t first = firstSound(out).value() - firstSound(greeting).value();
    EXPECT_TRUE(holdsAt(out, first, greeting)) << "the start-up greeting";
    // The search resumes past the whole first greeting, so its own samples cannot pass for the
    // second one.
    const std::optional<std::size_t> afterFirst = firstSound(out, first + greeting.size());
    ASSERT_TRUE(afterFirst) << "nothing was heard on Audio Test";
    const std::size_t second = *afterFirst - firstSound(greeting).value();
    EXPECT_GE(second, clickedAt) << "a second greeting before the click";
    EXPECT_TRUE(holdsAt(out, second, greeting)) << "the Audio Test greeting";
    // Silence up to the very end rules out a third greeting or a leftover tail.
    EXPECT_TRUE(silentBetween(out, second + greeting.size(), out.size()));
}

} // namespace
} // namespace pasteurizer::testing
