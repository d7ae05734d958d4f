// The sound device heard through the real mixer: SDL's disk driver records what would reach the
// speakers, and each test compares that recording with the cue files, sample for sample where it can.

#include "sound/cues.h"
#include "sound/sdl/sdl_sound.h"
#include "sound/sdl/sound_files.h"
#include "tests/sound/sdl/listening.h"
#include "tests/support/test_paths.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace pasteurizer::testing {
namespace {

namespace fs = std::filesystem;

const fs::path sourceData = testPath("SOURCE_DATA_DIR"); // the files as the project made them
const fs::path buildData = testPath("BUILD_DATA_DIR");   // the data folder beside the built program

// Seventeen beats in all, four bars of four and the one to end, at 0.3 s a beat: 5.1 s. With the
// tolerance below, a measured length from 4.5 s to 5.7 s passes.
constexpr double tuneSeconds = 5.1;   // the MIDI test tune: four bars at 200 beats a minute and a beat to end
constexpr double tuneTolerance = 0.6; // its last notes fade: where "the end" lies is a matter of level
constexpr int audible = 100;          // a sample level (of 32767) that is still heard
// The samples the mixer renders in one go: a cue closed right after it started may still fill one.
constexpr std::size_t mixBuffer = 512;
// How long a call may take before a test calls it stuck: far beyond any real call, so no timing is tested.
constexpr auto stuckAfter = std::chrono::seconds(10);

/// The samples of a cue file as the project made it.
Samples cueFile(std::string_view name) {
    // An index name that gives no relative path makes value() throw, so the test fails here and
    // does not go on to compare against nothing.
    return readWave(sourceData / relativeSoundPath(name).value());
}

/// True when the output ends on `cue` heard whole, after at most one mix buffer of other sound.
::testing::AssertionResult endsOnWholeCue(const Samples& out, const Samples& cue) {
    // The cue is placed by its end, since other sound may come before it: the last sounding sample
    // of the output is taken to be the last sounding sample of the cue. With the output's at 50000
    // and the cue's at 30000, the cue must begin at 20000.
    const std::optional<std::size_t> outEnd = lastSound(out);
    const std::size_t cueEnd = lastSound(cue).value();
    // This check also keeps the unsigned subtraction below from wrapping round when the output
    // ends sooner than the cue would.
    if (!outEnd || *outEnd < cueEnd) {
        return ::testing::AssertionFailure() << "the output is too short to hold the cue";
    }
    const std::size_t start = *outEnd - cueEnd;
    if (::testing::AssertionResult whole = holdsAt(out, start, cue); !whole) {
        return whole;
    }
    // The cue's own first sound is due at start plus its leading silence, and sound may begin at
    // most 512 samples before that. With start at 20000 and 100 silent samples in the cue, a first
    // sound at 19588 passes and one at 19587 fails.
    const std::size_t first = firstSound(out).value();
    if (first + mixBuffer < start + firstSound(cue).value()) {
        return ::testing::AssertionFailure()
               << "other sound from sample " << first << ", before the cue at " << start;
    }
    return ::testing::AssertionSuccess();
}

// Base of the tests that listen to a recording. They build the SdlSound in an inner block, make
// their calls and wait there for enough output, so that the device is closed before the finished
// recording is read and compared outside the block.
class SoundDevice : public ::testing::Test {
protected:
    /// A device on the build tree's data folder, as the program finds it beside itself.
    static SdlSoundOptions builtData() {
        // The assignment replaces whatever folders the options start with, so a file of the same
        // name elsewhere cannot be played by mistake. FilesAreLookedUpInTheWorkingDirectoryFirst
        // appends instead, because there the default folders are what is tested.
        SdlSoundOptions options;
        options.folders = {buildData};
        return options;
    }

    /// Waits until the output has sound, then until it reaches `after` samples past its first sound.
    void waitPastFirstSound(std::size_t after) const {
        // The ASSERT macros need a function that returns void, and a failed one leaves this helper
        // only, not the test that called it.
        ASSERT_TRUE(output.waitForSound(1)) << "nothing was heard";
        const std::size_t first = firstSound(output.samples()).value();
        // The recording also holds the silence before the first sound, so that is added to the
        // length waited for: with the first sound at 3000 and `after` at 20000, the wait ends at
        // 23000 samples.
        ASSERT_TRUE(output.waitForLength(first + after)) << "the output stopped growing";
    }

    // Must stay declared before `output`: members are built in order of declaration, and the
    // recording's path is made from this folder. Destruction runs the other way, so the output
    // goes before the folder it writes to.
    ScratchFolder scratch;
    DiskOutput output{scratch.path() / "speakers.raw"};
};

// --- Every cue of the index, through the real mixer

struct CueRow {
    // Becomes the last part of the test's name through the lambda given to
    // INSTANTIATE_TEST_SUITE_P, so it must be unique among the rows and hold only letters, digits
    // and underscores. The same goes for the other row types below.
    const char* name;
    std::string_view file;
    int plays;
    CueForm form;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages;
// without it the row would appear as raw bytes.
void PrintTo(const CueRow& row, std::ostream* out) {
    *out << row.name;
}

class EveryCue : public SoundDevice, public ::testing::WithParamInterface<CueRow> {};

TEST_P(EveryCue, IsItsOwnFileWholeAndAsOftenAsTheIndexSays) {
    const CueRow& row = GetParam();
    const Samples file = cueFile(row.file);
    ASSERT_FALSE(file.empty());
    // What should be heard is the file's samples joined end to end `plays` times, so a gap between
    // two plays fails the comparison just as a missing play does.
    const Samples heard = repeated(file, row.plays);
    {
        SdlSound sound(builtData());
        sound.PlayWaveCue(row.file, row.plays, row.form);
        // The extra 0.3 s lets a play too many, or a tail that should not be there, get into the
        // recording, where the last check finds it.
        waitPastFirstSound(heard.size() + samplesIn(0.3));
    }
    const Samples out = output.samples();
    // The file may begin on silent samples: the cue begins that many samples before the first sound.
    const std::size_t start = firstSound(out).value() - firstSound(file).value();
    // The three checks join up: silence up to the cue, the cue itself, then silence to the end of
    // the recording. Stray sound on either side fails the test as surely as a wrong sample within
    // the cue.
    EXPECT_TRUE(silentBetween(out, 0, start));
    EXPECT_TRUE(holdsAt(out, start, heard));
    EXPECT_TRUE(silentBetween(out, start + heard.size(), out.size()));
}

INSTANTIATE_TEST_SUITE_P(CueIndex, EveryCue,
                         ::testing::Values(CueRow{"greetingAtResetAndStart", cue::greeting, 1, CueForm::Long},
                                           CueRow{"greetingOfAudioTest", cue::greeting, 1, CueForm::Short},
                                           CueRow{"pumpStart", cue::pumpStart, 1, CueForm::Short},
                                           CueRow{"inletOpen", cue::inletOpen, 1, CueForm::Short},
                                           CueRow{"chimesTwice", cue::chimes, 2, CueForm::Short},
                                           CueRow{"thankYouTwice", cue::thankYou, 2, CueForm::Short},
                                           CueRow{"alarm", cue::alarm, 1, CueForm::Short}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SoundDevice, MidiTestTuneIsHeardForItsWholeLength) {
    {
        SdlSound sound(builtData());
        sound.PlayMidiFile(cue::midiTest);
        // Waits 6.6 s past the first sound, beyond the 5.7 s the tolerance allows, so that a tune
        // that goes on too long is recorded and fails instead of being cut to a passing length.
        waitPastFirstSound(samplesIn(tuneSeconds + 1.5));
    }
    const Samples out = output.samples();
    const std::size_t first = firstSound(out).value();
    // The tune is synthesized and there are no samples to compare it with, so only its length is
    // measured. The end is the last sample at an audible level, because the fading notes leave
    // faint sound behind.
    const std::size_t last = lastLoud(out, audible).value();
    EXPECT_NEAR(static_cast<double>(last - first) / sampleRate, tuneSeconds, tuneTolerance);
}

// --- One wave player: a new cue cuts off the one that plays

struct CutRow {
    const char* name;
    std::string_view first;
    std::string_view second;
    // Plays of the second cue only; the first is always started with one.
    int secondPlays;
};

void PrintTo(const CutRow& row, std::ostream* out) {
    *out << row.name;
}

class NewCue : public SoundDevice, public ::testing::WithParamInterface<CutRow> {};

TEST_P(NewCue, CutsOffThePlayingCueAtOnceAndIsHeardFromItsBeginning) {
    const CutRow& row = GetParam();
    const Samples first = cueFile(row.first);
    const Samples second = repeated(cueFile(row.second), row.secondPlays);
    {
        SdlSound sound(builtData());
        sound.PlayWaveCue(row.first, 1);
        // The first cue must really be sounding before the next call, or the test would only show
        // which of two waiting calls wins, which is the matter of CallsInOneTick.
        ASSERT_TRUE(output.waitForSound(2000));
        sound.PlayWaveCue(row.second, row.secondPlays);
        // Long enough for both cues to be heard one after the other, so a device that queued the
        // second behind the first would be caught with both in the recording.
        waitPastFirstSound(first.size() + second.size() + samplesIn(0.3));
    }
    const Samples out = output.samples();
    // The cue's leading silence is taken off to find where its first sample lies: with the first
    // sound of the output at 5040 and that of the file at 40, the cue began at 5000.
    const std::size_t start = firstSound(out).value() - firstSound(first).value();
    // Where the second cue begins, the first must end: no gap of silence, no overlap.
    std::size_t cut = 1;
    // `cut` counts the samples of the first cue that were heard before the second took over. The
    // search starts at 1, not 0, which matters when the greeting restarts itself: had the second
    // call been ignored, the one greeting would match at 0 and look like a restart.
    while (cut < first.size() && !matchesAt(out, start + cut, second)) {
        ++cut;
    }
    // Reaching first.size() means that no cut point was found. The test must stop here, as the
    // checks below rely on a real one.
    ASSERT_LT(cut, first.size()) << "the second cue was not heard whole right where the first stopped";
    EXPECT_TRUE(
        holdsAt(out, start, Samples(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(cut))));
    EXPECT_TRUE(silentBetween(out, 0, start));
    EXPECT_TRUE(silentBetween(out, start + cut + second.size(), out.size()));
}

INSTANTIATE_TEST_SUITE_P(WavePlayer, NewCue,
                         ::testing::Values(CutRow{"alarmCutsOffChimes", cue::chimes, cue::alarm, 1},
                                           CutRow{"thankYouTwiceCutsOffPumpStart", cue::pumpStart,
                                                  cue::thankYou, 2},
                                           CutRow{"greetingRestartsItself", cue::greeting, cue::greeting, 1}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two plays are asked for and the stop comes early in the first, so the sound must end within one
// length of the file. Stopping only the repeat would not be enough.
TEST_F(SoundDevice, StoppingTheWavePlayerEndsItsCueAtOnce) {
    const Samples chimes = cueFile(cue::chimes);
    {
        SdlSound sound(builtData());
        sound.PlayWaveCue(cue::chimes, 2);
        ASSERT_TRUE(output.waitForSound(2000));
        sound.StopSound(SoundInstance::MMCWave);
        // As long as both plays would have lasted, so that chimes that were not stopped show up in
        // full.
        waitPastFirstSound(2 * chimes.size());
    }
    const Samples out = output.samples();
    const std::size_t start = firstSound(out).value() - firstSound(chimes).value();
    // One past the last sounding sample, so that end - start is the number of samples heard.
    const std::size_t end = lastSound(out).value() + 1;
    // Has to be a fatal check: the range built below takes end - start samples from `chimes` and
    // would run past its end if more had been heard.
    ASSERT_LT(end - start, chimes.size()) << "the chimes played on";
    EXPECT_TRUE(holdsAt(out, start,
                        Samples(chimes.begin(), chimes.begin() + static_cast<std::ptrdiff_t>(end - start))));
}

// --- Calls in one tick: the last one decides what is heard

struct TickRow {
    const char* name;
    std::function<void(Sound&)> calls;
    // Also chooses how the test waits and what it checks: an empty name means a fixed stretch of
    // recording and the rule of one mix buffer, any other name a cue that must be heard whole at
    // the end.
    std::string_view heard; // empty: nothing is heard (but one mix buffer)
};

void PrintTo(const TickRow& row, std::ostream* out) {
    *out << row.name;
}

class CallsInOneTick : public SoundDevice, public ::testing::WithParamInterface<TickRow> {};

TEST_P(CallsInOneTick, AreMadeInTheirOrder) {
    const TickRow& row = GetParam();
    {
        SdlSound sound(builtData());
        row.calls(sound);
        if (row.heard.empty()) {
            // With no sound expected there is no first sound to count from, so the wait is for 1.5
            // s of recording, silence included.
            ASSERT_TRUE(output.waitForLength(samplesIn(1.5)));
        } else {
            waitPastFirstSound(cueFile(row.heard).size() + samplesIn(0.3));
        }
    }
    const Samples out = output.samples();
    if (row.heard.empty()) {
        const std::optional<std::size_t> first = firstSound(out);
        // A cue that was started and closed again may have filled one mix buffer before the close
        // took effect. If its first sound lies at sample 4000, the last may lie at 4511 but not at
        // 4512.
        EXPECT_TRUE(!first || lastSound(out).value() < *first + mixBuffer)
            << "sound from sample " << *first << " to " << lastSound(out).value();
    } else {
        // Compared from the end, because the sound thread may already have started the earlier cue
        // when the later call arrives; up to one mix buffer of it is allowed.
        EXPECT_TRUE(endsOnWholeCue(out, cueFile(row.heard)));
    }
}

INSTANTIATE_TEST_SUITE_P(Order, CallsInOneTick,
                         ::testing::Values(TickRow{"theSecondOfTwoCuesIsHeard",
                                                   [](Sound& s) {
                                                       s.PlayWaveCue(cue::chimes, 2);
                                                       s.PlayWaveCue(cue::alarm, 1);
                                                   },
                                                   cue::alarm},
                                           TickRow{"aCueAfterClosingThePlayerIsHeard",
                                                   [](Sound& s) {
                                                       s.StopSound(SoundInstance::MMCWave);
                                                       s.PlayWaveCue(cue::thankYou, 1);
                                                   },
                                                   cue::thankYou},
                                           TickRow{"closingThePlayerAfterACueSilencesIt",
                                                   [](Sound& s) {
                                                       s.PlayWaveCue(cue::alarm, 1);
                                                       s.StopSound(SoundInstance::MMCWave);
                                                   },
                                                   {}},
                                           TickRow{"silenceAfterTheTuneSilencesIt",
                                                   [](Sound& s) {
                                                       s.PlayMidiFile(cue::midiTest);
                                                       s.StopSound(SoundInstance::MMCMidi);
                                                   },
                                                   {}}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- The caller's thread never waits for the mixer

TEST_F(SoundDevice, CallsReturnWhileTheAudioDeviceIsLockedAndArePlayedAfterwards) {
    const Samples greeting = cueFile(cue::greeting);
    {
        SdlSound sound(builtData());
        // Taken only after the device is built, so that opening it is not held up, and declared
        // after it, so that the lock is gone again before the device closes.
        HeldAudioLock lock;
        // The calls run on a thread of their own, so that one that blocks is reported after
        // `stuckAfter` and does not hang the test. With std::launch::async the work starts at once
        // and wait_for cannot answer that it was deferred.
        auto calls = std::async(std::launch::async, [&sound] {
            sound.PlayMidiFile(cue::midiTest);
            sound.StopSound(SoundInstance::MMCMidi);
            sound.PlayWaveCue(cue::alarm, 1);
            sound.StopSound(SoundInstance::MMCWave);
            sound.PlayWaveCue(cue::greeting, 1, CueForm::Long);
        });
        const bool returned = calls.wait_for(stuckAfter) == std::future_status::ready;
        // Must come before the ASSERT. A failed ASSERT leaves the block, and the destructor of the
        // future then waits for the calls to finish; if one of them were waiting for this lock,
        // the test would hang.
        lock.release();
        ASSERT_TRUE(returned) << "a sound call waited for the audio device's lock";
        waitPastFirstSound(greeting.size() + samplesIn(0.3));
    }
    // Nothing was lost while the lock was held: the last call's cue is heard whole.
    EXPECT_TRUE(endsOnWholeCue(output.samples(), greeting));
}

TEST_F(SoundDevice, ABurstOfCallsLargerThanTheQueueDropsTheOldestAndTellsItOnce) {
    const Samples alarm = cueFile(cue::alarm);
    std::vector<std::string> told;
    {
        // Stands before the device so that the capture takes in what is written from its
        // construction on.
        const StderrCapture errors;
        SdlSound sound(builtData());
        {
            const HeldAudioLock lock;
            // The sound thread may take this first call, and then waits for the lock in its mixer call.
            sound.StopSound(SoundInstance::MMCWave);
            sound.PlayMidiFile(cue::midiTest); // the oldest of the calls that wait: dropped
            // Posts queueCapacity - 1 stops, so that with the tune before them and the alarm after
            // them one call more than the ring holds is waiting. With a capacity of 8 that is 1 +
            // 7 + 1 = 9, and the tune must go. If the first stop was not taken either, there are
            // 10 and both of the oldest go; the outcome is the same.
            for (std::size_t i = 1; i < SdlSound::queueCapacity; ++i) {
                sound.StopSound(SoundInstance::MMCWave);
            }
            sound.PlayWaveCue(cue::alarm, 1); // the newest: played
        }
        waitPastFirstSound(alarm.size() + samplesIn(0.3));
        told = errors.lines();
    }
    const Samples out = output.samples();
    EXPECT_TRUE(endsOnWholeCue(out, alarm));
    // Stricter than endsOnWholeCue, which allows one mix buffer of other sound: a dropped tune was
    // never started, so there must be silence right up to the alarm.
    EXPECT_TRUE(silentBetween(out, 0, lastSound(out).value() - lastSound(alarm).value()))
        << "the tune was played";
    // Fatal, because told[0] below needs a line to exist.
    ASSERT_EQ(told.size(), 1U) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("dropped"), std::string::npos) << told[0];
}

TEST_F(SoundDevice, ClosesCleanlyWithCallsStillWaiting) {
    const StderrCapture quiet; // the dropped calls are told
    // Held by pointer so that another thread can destroy the device while this one keeps the lock
    // and the time limit.
    auto sound = std::make_unique<SdlSound>(builtData());
    HeldAudioLock lock;
    // Posts twice as many calls as the ring holds while the mixer is locked, so the ring is full
    // when the device is told to close.
    for (std::size_t i = 0; i < SdlSound::queueCapacity; ++i) {
        sound->PlayMidiFile(cue::midiTest);
        sound->PlayWaveCue(cue::chimes, 2);
    }
    // Closing may begin before or after the lock is released; either way it has to finish, without
    // playing through the tunes and chimes that still wait.
    auto closing = std::async(std::launch::async, [&sound] { sound.reset(); });
    lock.release();
    EXPECT_EQ(closing.wait_for(stuckAfter), std::future_status::ready) << "the device did not close";
}

// --- Two independent players

TEST_F(SoundDevice, AWaveCueDoesNotStopTheMidiTune) {
    {
        SdlSound sound(builtData());
        sound.PlayMidiFile(cue::midiTest);
        ASSERT_TRUE(output.waitForSound(samplesIn(0.5)));
        sound.PlayWaveCue(cue::thankYou, 1);
        waitPastFirstSound(samplesIn(tuneSeconds + 1.5));
    }
    const Samples out = output.samples();
    const std::size_t first = firstSound(out).value();
    // A tune cut off by the cue would leave the thank-you as the last sound, at about 2 s, far
    // below the 4.5 s that the tolerance accepts.
    const std::size_t last = lastLoud(out, audible).value();
    // The thank-you ends about 2 s into the tune; the tune is still heard to its own end.
    EXPECT_NEAR(static_cast<double>(last - first) / sampleRate, tuneSeconds, tuneTolerance);
}

TEST_F(SoundDevice, SilenceStopsTheMidiTuneAndNotTheWaveCue) {
    const Samples chimes = repeated(cueFile(cue::chimes), 2);
    std::size_t lengthAtSilence = 0;
    {
        SdlSound sound(builtData());
        sound.PlayMidiFile(cue::midiTest);
        ASSERT_TRUE(output.waitForSound(samplesIn(0.5)));
        sound.PlayWaveCue(cue::chimes, 2);
        // Let the tune and the chimes sound together for a while before Silence.
        ASSERT_TRUE(output.waitForLength(output.samples().size() + samplesIn(0.4)));
        sound.StopSound(SoundInstance::MMCMidi);
        // Read after the stop call has returned, to mark the place in the recording after which
        // the tune has to fall silent within the margin given below.
        lengthAtSilence = output.samples().size();
        waitPastFirstSound(samplesIn(tuneSeconds + 1.5));
    }
    const Samples out = output.samples();
    // The chimes end the recording's sound, so their last samples place them.
    const std::size_t end = lastSound(out).value() + 1;
    const std::size_t chimesEnd = lastSound(chimes).value() + 1;
    ASSERT_GE(end, chimesEnd);
    const std::size_t start = end - chimesEnd;
    // From some point on the output is the chimes alone, to their end: the tune stopped, the chimes did not.
    std::size_t alone = chimes.size();
    // Walks back from the end for as long as the output equals the chimes sample for sample. Where
    // the tune is mixed in the samples differ, so `alone` ends as the index in the chimes from
    // which they are heard by themselves. It reaches 0 only if the tune never sounded with them.
    while (alone > 0 && out[start + alone - 1] == chimes[alone - 1]) {
        --alone;
    }
    EXPECT_GT(alone, 0U) << "the tune was not heard with the chimes";
    // The recording lags the mixer by the file's write buffer (up to 2048 samples) and one mix buffer.
    EXPECT_LT(start + alone, lengthAtSilence + samplesIn(0.5))
        << "the tune went on after Silence (or the chimes broke off)";
    // The tune had half a second of sound before the chimes were asked for; 0.3 s of it is
    // demanded here, which leaves room for timing.
    EXPECT_GT(start, firstSound(out).value() + samplesIn(0.3)) << "the tune was not heard before the chimes";
    EXPECT_TRUE(silentBetween(out, start + chimes.size(), out.size()));
}

TEST_F(SoundDevice, TheMidiTuneStartedAgainStartsFromItsBeginning) {
    const std::size_t played = samplesIn(1.0);
    std::size_t restartNotBefore = 0;
    {
        SdlSound sound(builtData());
        sound.PlayMidiFile(cue::midiTest);
        ASSERT_TRUE(output.waitForSound(played));
        // Taken just before the second start. The recording runs behind the mixer and never ahead
        // of it, so the restart cannot lie earlier than this length.
        restartNotBefore = output.samples().size();
        sound.PlayMidiFile(cue::midiTest);
        waitPastFirstSound(restartNotBefore + samplesIn(tuneSeconds + 1.5));
    }
    const Samples out = output.samples();
    const std::size_t first = firstSound(out).value();
    // The tune's own first second serves as the pattern to look for, since there is no file of
    // samples for it. Notes of the first run still sounding after the restart would spoil the
    // match.
    const Samples opening(out.begin() + static_cast<std::ptrdiff_t>(first),
                          out.begin() + static_cast<std::ptrdiff_t>(first + samplesIn(1.0)));
    // The tune's opening second is heard again, note for note, after the second start.
    std::size_t again = restartNotBefore;
    // The bound keeps the pattern inside the recording. With 10 samples of output and a pattern of
    // 4, offsets up to 6 are tried; without a match `again` stops at 7, and 7 + 4 > 10 fails the
    // check below.
    while (again + opening.size() <= out.size() && !matchesAt(out, again, opening)) {
        ++again;
    }
    EXPECT_LE(again + opening.size(), out.size()) << "the tune did not start again from its beginning";
    EXPECT_NEAR(static_cast<double>(lastLoud(out, audible).value() - again) / sampleRate, tuneSeconds,
                tuneTolerance);
}

// --- Files that are not there or cannot be played; no sound device

TEST_F(SoundDevice, MissingFilesAreSilentAndToldOnceOnStandardError) {
    const fs::path empty = scratch.path() / "empty";
    fs::create_directories(empty);
    std::vector<std::string> told;
    {
        const StderrCapture errors;
        SdlSoundOptions options;
        options.folders = {empty};
        SdlSound sound(options);
        // The second round asks for the same missing files again, to show that they are not told a
        // second time.
        for (int round = 0; round < 2; ++round) {
            for (const std::string& file : options.waveFiles) {
                sound.PlayWaveCue(file, 1);
            }
            sound.PlayMidiFile(cue::midiTest);
        }
        ASSERT_TRUE(output.waitForLength(samplesIn(1.0)));
        told = errors.lines();
    }
    EXPECT_TRUE(silentBetween(output.samples(), 0, std::string::npos));
    // A single line has to cover all the missing files: the checks look in it for a wave cue, the
    // tune and the folder that was searched.
    ASSERT_EQ(told.size(), 1U) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("Sounds\\alarm.wav"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("37MAMBO.MID"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(empty.string()), std::string::npos) << told[0];
}

TEST_F(SoundDevice, AMissingCueStillEndsTheCuePlaying) {
    const fs::path folder = scratch.path() / "data";
    fs::create_directories(folder);
    const Samples greeting = tone(440.0, 2.0);
    // Only the greeting exists in this folder, so the alarm asked for later is missing. The
    // greeting lasts 2 s, which leaves plenty of it to cut off.
    writeWave(folder / "open-heineken.wav", greeting);
    {
        const StderrCapture errors;
        SdlSoundOptions options;
        options.folders = {folder};
        SdlSound sound(options);
        sound.PlayWaveCue(cue::greeting, 1);
        ASSERT_TRUE(output.waitForSound(2000));
        sound.PlayWaveCue(cue::alarm, 1);
        waitPastFirstSound(greeting.size() + samplesIn(0.3));
    }
    const Samples out = output.samples();
    const std::size_t start = firstSound(out).value();
    const std::size_t end = lastSound(out).value() + 1;
    EXPECT_LT(end - start, greeting.size()) << "the greeting played on";
    EXPECT_TRUE(holdsAt(
        out, start, Samples(greeting.begin(), greeting.begin() + static_cast<std::ptrdiff_t>(end - start))));
}

TEST_F(SoundDevice, AFileThatIsNoSoundIsSilentAndToldOnce) {
    const fs::path folder = scratch.path() / "data";
    fs::create_directories(folder / "Sounds");
    std::ofstream(folder / "Sounds" / "alarm.wav") << "RIFF and then nothing that sounds";
    std::vector<std::string> told;
    {
        const StderrCapture errors;
        SdlSoundOptions options;
        options.folders = {folder};
        // The alarm is the only file these options name and the tune is cleared, so no line about
        // missing files is added to the one this test counts.
        options.waveFiles = {std::string(cue::alarm)};
        options.midiFile.clear();
        SdlSound sound(options);
        sound.PlayWaveCue(cue::alarm, 1);
        // Asked for twice, so that a message given at each attempt would make two lines.
        sound.PlayWaveCue(cue::alarm, 1);
        ASSERT_TRUE(output.waitForLength(samplesIn(1.0)));
        told = errors.lines();
    }
    EXPECT_TRUE(silentBetween(output.samples(), 0, std::string::npos));
    ASSERT_EQ(told.size(), 1U) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("Sounds\\alarm.wav"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("cannot be played"), std::string::npos) << told[0];
}

struct NoDeviceRow {
    const char* name;
    const char* driver;
    const char* device; // AUDIODEV, for the drivers that read it
};

void PrintTo(const NoDeviceRow& row, std::ostream* out) {
    *out << row.name;
}

// Not based on SoundDevice: nothing is recorded here, and the test chooses the audio driver
// itself.
class NoSoundDevice : public ::testing::TestWithParam<NoDeviceRow> {};

TEST_P(NoSoundDevice, EveryCallGoesOnSilentlyWithOneLineOnStandardError) {
    // Both variables must be set before the device is built, because SDL reads them when it opens
    // its audio.
    const ScopedEnv driver("SDL_AUDIODRIVER", GetParam().driver);
    const ScopedEnv device("AUDIODEV", GetParam().device);
    std::vector<std::string> told;
    {
        const StderrCapture errors;
        SdlSound sound(SdlSoundOptions{.folders = {buildData}});
        for (int round = 0; round < 2; ++round) {
            sound.PlayWaveCue(cue::greeting, 1, CueForm::Long);
            sound.PlayWaveCue(cue::chimes, 2);
            sound.PlayMidiFile(cue::midiTest);
            sound.StopSound(SoundInstance::MMCMidi);
            sound.StopSound(SoundInstance::MMCWave);
        }
        // Read while the device still exists, so the one line must be out by now and may not wait
        // for the closing.
        told = errors.lines();
    }
    ASSERT_EQ(told.size(), 1U) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("without sound"), std::string::npos) << told[0];
}

// The two rows fail at different stages: the first names a driver SDL does not have, the second a
// real driver with a sound card that is not there.
INSTANTIATE_TEST_SUITE_P(Machine, NoSoundDevice,
                         ::testing::Values(NoDeviceRow{"noAudioDriver", "no-such-driver", ""},
                                           NoDeviceRow{"alsaWithoutASoundCard", "alsa", "hw:97"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SoundDeviceInTheProgram, LeavesCtrlCToTheProgram) {
    // The dummy driver opens without any sound hardware, so SDL really starts its audio, which is
    // when it could install signal handlers of its own.
    const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    struct sigaction before {};
    // Filled by sigaction with a null new action, which reports the present handler and changes
    // nothing.
    struct sigaction during {};
    ::sigaction(SIGINT, nullptr, &before);
    {
        const SdlSound sound(SdlSoundOptions{.folders = {buildData}});
        ::sigaction(SIGINT, nullptr, &during);
    }
    EXPECT_EQ(during.sa_handler, before.sa_handler) << "Ctrl+C no longer ends the program";
}

// --- Where files are found

struct EscapeRow {
    const char* name;
    const char* cue; // "{outside}" stands for the absolute path of a wave file outside the folder
};

void PrintTo(const EscapeRow& row, std::ostream* out) {
    *out << row.name;
}

class CueName : public SoundDevice, public ::testing::WithParamInterface<EscapeRow> {};

TEST_P(CueName, NeverReachesAFileOutsideItsFolders) {
    const fs::path folder = scratch.path() / "data";
    fs::create_directories(folder / "Sounds");
    const fs::path outside = scratch.path() / "outside.wav";
    // The two files differ in pitch, 330 Hz outside and 660 Hz inside, so the recording shows
    // which of them was played.
    writeWave(outside, tone(330.0, 0.5));
    const Samples inside = tone(660.0, 0.3);
    writeWave(folder / "Sounds" / "inside.wav", inside);
    std::string name = GetParam().cue;
    if (name.find("{outside}") != std::string::npos) {
        std::string path = outside.string();
        // The leading backslash in the row is only a mark and is removed. For a file at
        // /tmp/x/outside.wav the plain row becomes that very path, the marked one
        // \tmp\x\outside.wav.
        if (name.starts_with("\\")) {
            name.erase(0, 1);
            std::replace(path.begin(), path.end(), '/', '\\');
        }
        name.replace(name.find("{outside}"), std::string_view("{outside}").size(), path);
    }
    {
        const StderrCapture quiet;
        SdlSoundOptions options;
        options.folders = {folder};
        SdlSound sound(options);
        sound.PlayWaveCue(name, 1);
        // One second is recorded before the second cue is asked for. The outside tone would begin
        // within it, which is why a first sound earlier than 1.0 s means that the name got
        // through.
        ASSERT_TRUE(output.waitForLength(samplesIn(1.0)));
        // The same device plays a file inside its folder: only the name kept the other one silent.
        sound.PlayWaveCue("Sounds\\inside.wav", 1);
        waitPastFirstSound(inside.size() + samplesIn(0.1));
    }
    const Samples out = output.samples();
    const std::size_t start = firstSound(out).value() - firstSound(inside).value();
    EXPECT_TRUE(holdsAt(out, start, inside)) << "cue name " << name;
    EXPECT_GE(start, samplesIn(1.0)) << "the outside file was played for cue name " << name;
}

INSTANTIATE_TEST_SUITE_P(Escapes, CueName,
                         ::testing::Values(EscapeRow{"parentFolder", "..\\outside.wav"},
                                           EscapeRow{"parentThroughSounds", "Sounds\\..\\..\\outside.wav"},
                                           EscapeRow{"parentWithSlash", "../outside.wav"},
                                           EscapeRow{"absolutePath", "{outside}"},
                                           EscapeRow{"absoluteWithBackslashes", "\\{outside}"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SoundDevice, FilesAreLookedUpInTheWorkingDirectoryFirst) {
    const fs::path here = scratch.path() / "working";
    fs::create_directories(here);
    const Samples ownGreeting = tone(523.25, 0.4);
    writeWave(here / "open-heineken.wav", ownGreeting);
    // The working directory belongs to the whole process, so it is kept here and put back after
    // the block for the tests that follow.
    const fs::path before = fs::current_path();
    fs::current_path(here);
    {
        const StderrCapture quiet; // the other cues are missing here
        SdlSoundOptions options;   // the program's own folders
        // Added behind the program's own folders. It holds a greeting too, so hearing the 523.25
        // Hz tone shows that the working directory was searched before it.
        options.folders.push_back(buildData);
        SdlSound sound(options);
        sound.PlayWaveCue(cue::greeting, 1);
        waitPastFirstSound(ownGreeting.size() + samplesIn(0.2));
    }
    fs::current_path(before);
    const Samples out = output.samples();
    EXPECT_TRUE(holdsAt(out, firstSound(out).value() - firstSound(ownGreeting).value(), ownGreeting));
}

TEST_F(SoundDevice, EachFileComesFromTheFirstFolderThatHasIt) {
    const fs::path first = scratch.path() / "first";
    const fs::path second = scratch.path() / "second";
    fs::create_directories(first);
    fs::create_directories(second / "Sounds");
    const Samples firstGreeting = tone(392.0, 0.3);
    const Samples secondAlarm = tone(880.0, 0.3);
    writeWave(first / "open-heineken.wav", firstGreeting);
    // A greeting of another pitch in the second folder: it must lose to the first folder's, while
    // the alarm, which only the second has, must still be found.
    writeWave(second / "open-heineken.wav", tone(196.0, 0.3));
    writeWave(second / "Sounds" / "alarm.wav", secondAlarm);
    const Samples both = [&] {
        Samples s = firstGreeting;
        s.insert(s.end(), secondAlarm.begin(), secondAlarm.end());
        return s;
    }();
    {
        const StderrCapture quiet;
        SdlSoundOptions options;
        options.folders = {first, second};
        SdlSound sound(options);
        sound.PlayWaveCue(cue::greeting, 1);
        // Most of the greeting heard, and then time enough for the rest: the alarm comes after it.
        ASSERT_TRUE(output.waitForSound(firstGreeting.size() / 2));
        // The greeting lasts 0.3 s and half of it has been heard, so 0.4 s more is ample for the
        // rest. Called sooner, the alarm would cut it off.
        ASSERT_TRUE(output.waitForLength(output.samples().size() + samplesIn(0.4)));
        sound.PlayWaveCue(cue::alarm, 1);
        waitPastFirstSound(samplesIn(1.5));
    }
    const Samples out = output.samples();
    const std::size_t start = firstSound(out).value() - firstSound(firstGreeting).value();
    EXPECT_TRUE(holdsAt(out, start, firstGreeting));
    // The search starts behind the greeting, so that the sound found is the alarm's.
    const std::size_t alarmStart =
        firstSound(out, start + firstGreeting.size()).value() - firstSound(secondAlarm).value();
    EXPECT_TRUE(holdsAt(out, alarmStart, secondAlarm));
}

struct FolderRow {
    const char* name;
    const char* program;
    const char* dataFolder;
};

void PrintTo(const FolderRow& row, std::ostream* out) {
    *out << row.name;
}

class DataFolder : public ::testing::TestWithParam<FolderRow> {};

TEST_P(DataFolder, LiesBesideTheProgram) {
    // Only the path is worked out: the folder holding the program gives way to a share folder next
    // to it, so /usr/bin/pasteurizer-sim leads to /usr/share/pasteurizer-sim.
    EXPECT_EQ(dataFolderOf(GetParam().program), fs::path(GetParam().dataFolder));
}

INSTANTIATE_TEST_SUITE_P(Programs, DataFolder,
                         ::testing::Values(FolderRow{"installed", "/usr/local/bin/pasteurizer-sim",
                                                     "/usr/local/share/pasteurizer-sim"},
                                           FolderRow{"packaged", "/usr/bin/pasteurizer-sim",
                                                     "/usr/share/pasteurizer-sim"},
                                           FolderRow{"buildTree", "/src/build/release/app/pasteurizer-sim",
                                                     "/src/build/release/share/pasteurizer-sim"}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace pasteurizer::testing
