#pragma once

// What the tests of the sound device listen with: SDL's disk audio driver writes everything the mixer
// plays to a file, sample for sample, and these helpers read it, wait for it and compare it.

#include <SDL_audio.h>
#include <SDL_log.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pasteurizer::testing {

using Samples = std::vector<std::int16_t>;

/// The mixer's rate and the rate of every cue file: 22050 samples a second, one channel, 16 bits.
inline constexpr int sampleRate = 22050;

/// Samples in `seconds` of sound.
[[nodiscard]] std::size_t samplesIn(double seconds);

/// The samples of a 16-bit mono PCM wave file (empty, with a test failure, when it is not one).
[[nodiscard]] Samples readWave(const std::filesystem::path& file);
/// Writes a 22050 Hz, mono, 16-bit PCM wave file.
void writeWave(const std::filesystem::path& file, const Samples& samples);
/// A steady tone of `hz` that lasts `seconds`, at half of full scale.
[[nodiscard]] Samples tone(double hz, double seconds);
/// `samples` played `times` times back to back.
[[nodiscard]] Samples repeated(const Samples& samples, int times);

/// Index of the first sample from `from` on that is not silent (not 0).
[[nodiscard]] std::optional<std::size_t> firstSound(const Samples& samples, std::size_t from = 0);
/// Index of the last sample that is not silent.
[[nodiscard]] std::optional<std::size_t> lastSound(const Samples& samples);
/// Index of the last sample louder than `level` (of 32767): where a fading tune is still heard.
[[nodiscard]] std::optional<std::size_t> lastLoud(const Samples& samples, int level);

/// True when `output` holds exactly `expected` from index `at` on.
[[nodiscard]] bool matchesAt(const Samples& output, std::size_t at, const Samples& expected);
/// True when `output` holds exactly `expected` from index `at` on; else says where they part.
[[nodiscard]] ::testing::AssertionResult holdsAt(const Samples& output, std::size_t at,
                                                 const Samples& expected);
/// True when every sample of `output` in [from, to) is silent; else says where sound is.
[[nodiscard]] ::testing::AssertionResult silentBetween(const Samples& output, std::size_t from,
                                                       std::size_t to);

/// A folder of its own under the system's temporary folder, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// Sets an environment variable for its own lifetime, and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

/// While it lives, a sound device that is opened plays into a file instead of the speakers, at about
/// twice the speed of real time. The output begins when the device opens and ends when it closes.
class DiskOutput {
public:
    explicit DiskOutput(const std::filesystem::path& file);
    ~DiskOutput();
    DiskOutput(const DiskOutput&) = delete;
    DiskOutput& operator=(const DiskOutput&) = delete;

    /// What the mixer has played so far (complete once the device has closed).
    [[nodiscard]] Samples samples() const;
    /// Waits until the output holds `count` samples that are not silent. False after 30 s.
    [[nodiscard]] bool waitForSound(std::size_t count) const;
    /// Waits until the output is `count` samples long. False after 30 s.
    [[nodiscard]] bool waitForLength(std::size_t count) const;

private:
    std::filesystem::path m_file;
    ScopedEnv m_driver;
    ScopedEnv m_path;
    ScopedEnv m_delay;
    SDL_LogOutputFunction m_oldLog = nullptr;
    void* m_oldLogData = nullptr;
};

/// While it lives (or until `release`), a thread of its own holds the lock of the open sound device, as
/// the mixer does while it renders a buffer: every mixer call of another thread waits for it.
class HeldAudioLock {
public:
    /// Returns once the lock is held; a test failure when no sound device is open.
    HeldAudioLock();
    ~HeldAudioLock();
    HeldAudioLock(const HeldAudioLock&) = delete;
    HeldAudioLock& operator=(const HeldAudioLock&) = delete;

    /// Lets go of the lock (the holding thread unlocks it, as SDL requires).
    void release();

private:
    std::promise<void> m_release;
    bool m_released = false;
    std::thread m_holder;
};

/// While it lives, everything written to standard error goes to a file instead.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    /// The lines written to standard error so far.
    [[nodiscard]] std::vector<std::string> lines() const;

private:
    ScratchFolder m_folder;
    int m_saved = -1;
};

} // namespace pasteurizer::testing
