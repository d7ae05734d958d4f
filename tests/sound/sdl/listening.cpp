/*
 * Lets tests check sound as plain numbers. DiskOutput points SDL's disk driver at a raw file, its
 * wait methods poll that file while the device plays, and the comparison helpers then look for
 * expected samples in what was read back. Wave files and generated tones supply those expected
 * samples. The remaining classes change process-wide state, such as environment variables, the SDL
 * log function, the device lock and standard error, and undo it in their destructors, so their
 * lifetimes must nest around the code under test.
 */
#include "tests/sound/sdl/listening.h"

#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace pasteurizer::testing {

namespace fs = std::filesystem;

namespace {

constexpr auto waitBound = std::chrono::seconds(30);
constexpr auto pollPeriod = std::chrono::milliseconds(5);
// The disk driver waits this long after each 512-sample buffer: about twice the speed of real time,
// slow enough that a test's next step lands while the sound it follows still plays.
constexpr const char* diskDelayMs = "12";

// `at` counts bytes while `count` counts samples; the caller must make sure that `at` + 2 *
// `count` stays within `bytes`.
Samples fromBytes(const std::vector<char>& bytes, std::size_t at, std::size_t count) {
    Samples samples(count);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (count == 0) {
        return samples;
    }
    std::memcpy(samples.data(), bytes.data() + at, count * sizeof(std::int16_t));
    return samples;
}

std::vector<char> readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tests the condition before the clock, so a condition that already holds returns at once, and one
// that comes true during the last sleep still counts.
template <typename Done> bool waitUntil(Done done) {
    const auto bound = std::chrono::steady_clock::now() + waitBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > bound) {
            return false;
        }
        std::this_thread::sleep_for(pollPeriod);
    }
    return true;
}

void dropLog(void* /*userdata*/, int /*category*/, SDL_LogPriority /*priority*/, const char* /*message*/) {}

} // namespace

std::size_t samplesIn(double seconds) {
    // Rounds rather than truncates, so a product that lands a hair below a whole number does not
    // lose a sample: 0.5 s gives 11025.
    return static_cast<std::size_t>(std::lround(seconds * sampleRate));
}

Samples readWave(const fs::path& file) {
    SDL_AudioSpec spec{};
    Uint8* buffer = nullptr;
    Uint32 bytes = 0;
    if (SDL_LoadWAV(file.c_str(), &spec, &buffer, &bytes) == nullptr) {
        ADD_FAILURE() << file << " is not a wave file: " << SDL_GetError();
        return {};
    }
    Samples samples;
    if (spec.format == AUDIO_S16SYS && spec.channels == 1 && spec.freq == sampleRate) {
        samples.resize(bytes / sizeof(std::int16_t));
        std::memcpy(samples.data(), buffer, samples.size() * sizeof(std::int16_t));
    } else {
        ADD_FAILURE() << file << " is not 22050 Hz mono 16-bit PCM";
    }
    // Reached for a wrong format too, so the buffer SDL allocated is released on both paths.
    SDL_FreeWAV(buffer);
    return samples;
}

void writeWave(const fs::path& file, const Samples& samples) {
    std::ofstream out(file, std::ios::binary);
    const auto put32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.put(static_cast<char>((v >> (8 * i)) & 0xFFU));
        }
    };
    const auto put16 = [&out](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xFFU));
        out.put(static_cast<char>(v >> 8U));
    };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data header make 36. With 100 samples the data is 200 bytes and this field is
    // 236.
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(sampleRate);
    put32(sampleRate * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
}

Samples tone(double hz, double seconds) {
    Samples samples(samplesIn(seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate;
        // The phase offset of 0.5 keeps the tone from starting on a zero: sample 0 is 16000 *
        // sin(0.5), about 7671, so firstSound finds the tone at its very first index.
        samples[i] = static_cast<std::int16_t>(std::lround(16000.0 * std::sin(phase + 0.5)));
    }
    return samples;
}

Samples repeated(const Samples& samples, int times) {
    Samples out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), samples.begin(), samples.end());
    }
    return out;
}

std::optional<std::size_t> firstSound(const Samples& samples, std::size_t from) {
    for (std::size_t i = from; i < samples.size(); ++i) {
        if (samples[i] != 0) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> lastSound(const Samples& samples) {
    return lastLoud(samples, 0);
}

std::optional<std::size_t> lastLoud(const Samples& samples, int level) {
    // The index is unsigned, so it is compared before it is decremented: three samples are visited
    // as 2, 1, 0, and an empty vector skips the loop.
    for (std::size_t i = samples.size(); i-- > 0;) {
        if (std::abs(static_cast<int>(samples[i])) > level) {
            return i;
        }
    }
    return std::nullopt;
}

bool matchesAt(const Samples& output, std::size_t at, const Samples& expected) {
    // The length test comes first and short-circuits, which keeps std::equal from reading past the
    // end of `output`.
    return at + expected.size() <= output.size() &&
           std::equal(expected.begin(), expected.end(), output.begin() + static_cast<std::ptrdiff_t>(at));
}

::testing::AssertionResult holdsAt(const Samples& output, std::size_t at, const Samples& expected) {
    if (at + expected.size() > output.size()) {
        return ::testing::AssertionFailure()
               << "the output ends at sample " << output.size() << ", before the " << expected.size()
               << " samples expected from " << at << " on";
    }
    const auto parted =
        std::mismatch(expected.begin(), expected.end(), output.begin() + static_cast<std::ptrdiff_t>(at));
    if (parted.first != expected.end()) {
        const auto i = static_cast<std::size_t>(parted.first - expected.begin());
        return ::testing::AssertionFailure()
               << "the output parts from the expected sound at sample " << at + i << " (" << i
               << " samples in): " << *parted.second << " instead of " << *parted.first;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult silentBetween(const Samples& output, std::size_t from, std::size_t to) {
    // `to` may lie beyond the output; the missing part counts as silent, as does an empty range.
    to = std::min(to, output.size());
    const std::optional<std::size_t> sound = firstSound(output, from);
    if (sound && *sound < to) {
        return ::testing::AssertionFailure() << "sound at sample " << *sound << " (" << output[*sound] << ")";
    }
    return ::testing::AssertionSuccess();
}

ScratchFolder::ScratchFolder() {
    std::random_device random;
    m_path = fs::temp_directory_path() / ("pasteurizer-sound-" + std::to_string(random()));
    fs::create_directories(m_path);
}

ScratchFolder::~ScratchFolder() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_path, error);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value)
    : m_name(std::move(name)) {
    // Copies the old value before setenv, which may invalidate the pointer getenv returned. An
    // unset variable leaves m_old empty, so the destructor can tell it from one set to an empty
    // string.
    if (const char* old = std::getenv(m_name.c_str()); old != nullptr) {
        m_old = old;
    }
    ::setenv(m_name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (m_old) {
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

DiskOutput::DiskOutput(const fs::path& file)
    : m_file(file)
    , m_driver("SDL_AUDIODRIVER", "disk")
    , m_path("SDL_DISKAUDIOFILE", file.string())
    , m_delay("SDL_DISKAUDIODELAY", diskDelayMs) {
    // The disk driver announces itself on standard error; the tests read standard error for the
    // device's own lines only.
    SDL_LogGetOutputFunction(&m_oldLog, &m_oldLogData);
    SDL_LogSetOutputFunction(&dropLog, nullptr);
}

DiskOutput::~DiskOutput() {
    // Runs before the members are destroyed, so the log function goes back first and the three
    // environment variables after it.
    SDL_LogSetOutputFunction(m_oldLog, m_oldLogData);
}

Samples DiskOutput::samples() const {
    const std::vector<char> bytes = readAll(m_file);
    // The division drops an odd last byte when the file is read in the middle of a write: 5 bytes
    // give 2 samples.
    return fromBytes(bytes, 0, bytes.size() / 2);
}

bool DiskOutput::waitForSound(std::size_t count) const {
    return waitUntil([&] {
        const Samples now = samples();
        return static_cast<std::size_t>(
                   std::count_if(now.begin(), now.end(), [](std::int16_t s) { return s != 0; })) >= count;
    });
}

bool DiskOutput::waitForLength(std::size_t count) const {
    return waitUntil([&] {
        std::error_code error;
        // On failure file_size returns the largest value, which would pass the length test;
        // checking `error` afterwards keeps the wait going while the file does not exist yet.
        return fs::file_size(m_file, error) / 2 >= count && !error;
    });
}

HeldAudioLock::HeldAudioLock() {
    // SDL numbers its open devices from 1; the mixer's is the one that plays.
    SDL_AudioDeviceID device = 0;
    // Stops at the first device that is playing; paused or closed ones are passed over.
    for (SDL_AudioDeviceID id = 1; id <= 16 && device == 0; ++id) {
        device = SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PLAYING ? id : 0;
    }
    if (device == 0) {
        ADD_FAILURE() << "no sound device is open";
        // No thread was started, so this turns release() into a no-op.
        m_released = true;
        return;
    }
    std::promise<void> held;
    std::future<void> isHeld = held.get_future();
    // The thread takes the lock, reports it through `held`, then sleeps until release() fulfils
    // m_release. The constructor's wait on isHeld means the caller never runs ahead of the lock.
    m_holder = std::thread([device, &held, release = m_release.get_future()] {
        SDL_LockAudioDevice(device);
        held.set_value();
        release.wait();
        SDL_UnlockAudioDevice(device);
    });
    isHeld.wait();
}

HeldAudioLock::~HeldAudioLock() {
    // Must come before the join, since the holder thread ends only once it has been released.
    release();
    if (m_holder.joinable()) {
        m_holder.join();
    }
}

void HeldAudioLock::release() {
    // A promise can be fulfilled only once and throws on a second try; the flag lets the
    // destructor follow an explicit release().
    if (!m_released) {
        m_released = true;
        m_release.set_value();
    }
}

StderrCapture::StderrCapture() {
    // Text still buffered belongs to the old target, so it is flushed before the descriptor is
    // swapped. Swapping the descriptor itself also catches output that bypasses C++ streams.
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    const int file = ::open((m_folder.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
}

StderrCapture::~StderrCapture() {
    // Pushes the last captured text into the file before the saved descriptor returns; m_folder is
    // removed only after this body.
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
}

std::vector<std::string> StderrCapture::lines() const {
    // Reads through a separate handle, so capturing goes on and a later call returns the earlier
    // lines again along with new ones.
    std::fflush(stderr);
    std::ifstream in(m_folder.path() / "stderr");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace pasteurizer::testing
