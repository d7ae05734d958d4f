#pragma once

// Test doubles for everything the logic reaches: a port, the window's indicators, the sound players and
// the clock. All four write into one ordered log, so a test sees what reached the controller, the screen
// and the speakers, and in which order.

#include "model/clock.h"
#include "model/pasteurizer.h"
#include "plant/port_driver.h"
#include "plant/signal_map.h"
#include "sound/sound.h"
#include "window/indicators.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pasteurizer::testing {

using Log = std::vector<std::string>;

/// A parallel port whose status register the test sets, and whose every access goes to the log:
/// "start", "stop", "in 889", "out 888 112". It can be told to fail, and it notes any access made while
/// it is not running.
class FakePort : public PortDriver {
public:
    explicit FakePort(Log& log)
        : m_log(log) {}

    Expected<void> start() override;
    void stop() override;
    bool read(std::uint16_t port, std::uint32_t& value) override;
    bool write(std::uint16_t port, std::uint32_t value) override;

    std::uint8_t status = 0x78; // what the status register reads: nothing connected
    bool failStart = false;
    std::string startFailure; // what a start told to fail says
    bool failReads = false;
    bool failWrites = false;
    std::optional<std::uint32_t> failWriteOf; // a write of this value fails

    /// Every byte written to the data register, in order.
    std::vector<int> dataWrites;
    /// The last byte written to the data register, or -1 before any.
    [[nodiscard]] int dataRegister() const { return dataWrites.empty() ? -1 : dataWrites.back(); }
    [[nodiscard]] bool running() const { return m_running; }
    /// Reads and writes attempted while the driver was not running.
    int accessesWhileStopped = 0;

private:
    Log& m_log;
    bool m_running = false;
};

/// The window's indicators: the log gets "text Text_D3 1", "back L(3) yellow", "fill Shape1 ...", and
/// the last value of each property can be asked for.
class RecordingWindow : public Indicators {
public:
    explicit RecordingWindow(Log& log)
        : m_log(log) {}

    void setText(Indicator id, std::string_view text) override;
    void setBackColor(Indicator id, Colour colour) override;
    void setFillColor(Indicator id, Colour colour) override;

    /// What the element shows now; empty optional when the logic never wrote it.
    [[nodiscard]] std::optional<std::string> text(Indicator id) const;
    [[nodiscard]] std::optional<Colour> back(Indicator id) const;
    [[nodiscard]] std::optional<Colour> fill(Indicator id) const;
    /// The level bars that are yellow now, as a string of 22 characters from L(0) up: '#' yellow,
    /// '.' WindowBackground, '?' anything else.
    [[nodiscard]] std::string levelColumn() const;

private:
    Log& m_log;
    std::map<Indicator, std::string> m_text;
    std::map<Indicator, Colour> m_back;
    std::map<Indicator, Colour> m_fill;
};

/// The sound players: the log gets "wave open-heineken.wav x1 long", "midi 37MAMBO.MID", "stop MMCMidi".
class RecordingSound : public Sound {
public:
    explicit RecordingSound(Log& log)
        : m_log(log) {}

    void PlayWaveCue(std::string_view file, int plays, CueForm form) override;
    void PlayMidiFile(std::string_view file) override;
    void StopSound(SoundInstance instance) override;

    /// Every sound command, in order, in the log's words.
    std::vector<std::string> commands;

private:
    Log& m_log;
};

/// A clock the test sets by hand.
class ManualClock : public Clock {
public:
    [[nodiscard]] float secondsSinceMidnight() const override { return now; }
    float now = 12 * 3600.0F;
};

/// The four doubles and the logic on them.
struct Bench {
    Log log;
    FakePort port{log};
    RecordingWindow window{log};
    RecordingSound sound{log};
    ManualClock clock;
    Pasteurizer plant{port, window, sound, clock};
    double seconds = 12 * 3600.0; // the time of day that scan() moves the clock to, kept exact

    /// Form_Load with a working port, then a fresh log.
    void load();
    /// The controller sets its outputs to `status`; then that many scan ticks run, 60 ms apart.
    void scan(std::uint8_t status, int ticks = 1);
    /// Log entries of one kind ("out", "text", "back", "wave", ...), in order.
    [[nodiscard]] std::vector<std::string> entries(std::string_view kind) const;
};

/// Status bytes as a controller drives them.
namespace outputs {
inline constexpr std::uint8_t none = signal::statusByteFor({});
inline constexpr std::uint8_t pump = signal::statusByteFor({.drainPump = true});
inline constexpr std::uint8_t valve = signal::statusByteFor({.inletValve = true});
inline constexpr std::uint8_t heater = signal::statusByteFor({.heater = true});
inline constexpr std::uint8_t chiller = signal::statusByteFor({.chiller = true});
inline constexpr std::uint8_t pumpAndValve = signal::statusByteFor({.drainPump = true, .inletValve = true});
inline constexpr std::uint8_t heaterAndChiller = signal::statusByteFor({.heater = true, .chiller = true});
} // namespace outputs

} // namespace pasteurizer::testing
