#pragma once

// The commands the caller's thread hands to the sound device's own thread, and the queue between them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pasteurizer {

/// One sound call as the sound device's thread runs it: what to do, the file and the play count. It
/// carries nothing else, so no state of the caller crosses to the other thread.
struct SoundCommand {
    enum class Kind : std::uint8_t { PlayWave, PlayMidi, StopWave, StopMidi };

    /// The longest file name a command carries whole.
    static constexpr std::size_t maxFileName = 256;

    /// Plays `file` on the wave player, `plays` times in a row.
    static SoundCommand playWave(std::string_view file, int plays) noexcept;
    /// Plays the MIDI `file` on the MIDI player.
    static SoundCommand playMidi(std::string_view file) noexcept;
    /// Closes the wave player (`StopWave`) or the MIDI player (`StopMidi`).
    static SoundCommand stop(Kind kind) noexcept;

    /// The file to play; empty for a stop.
    [[nodiscard]] std::string_view file() const noexcept { return {name.data(), length}; }
    /// True when the caller's file name was longer than `maxFileName`: no such file is played.
    [[nodiscard]] bool fileNameTooLong() const noexcept { return tooLong != 0; }

    // Plain fields of fixed size: a command is copied word by word between the threads.
    std::int32_t plays = 0;
    std::uint16_t length = 0;
    Kind kind = Kind::StopWave;
    std::uint8_t tooLong = 0;
    std::array<char, maxFileName> name{};
};

/// A fixed ring of commands from one caller's thread to one sound thread, in the order they were posted.
///
/// The caller's side never blocks, never allocates and never waits for the sound thread: posting writes
/// the command into the ring and wakes the sound thread. When `capacity` commands already wait, a new one
/// takes the place of the oldest, which is dropped: a newer cue replaces an older one on its player
/// anyway, so what plays after a burst is what the newest commands asked for. The sound thread counts
/// what it finds dropped.
class SoundCommandQueue {
public:
    /// Commands that wait at most; at a few calls a scan tick, the sound thread must fall behind by
    /// about a second before one is dropped.
    static constexpr std::size_t capacity = 32;

    /// The caller's side: queues `command` after those posted before and wakes the sound thread.
    void post(const SoundCommand& command) noexcept;
    /// The caller's side: wakes the sound thread for good; `take` finds nothing from now on.
    void close() noexcept;

    /// The sound thread's side: the oldest command not yet taken nor dropped, or none.
    [[nodiscard]] std::optional<SoundCommand> take() noexcept;
    /// The sound thread's side: waits until a command is posted after the last `take` found none, or
    /// until the queue is closed. False once it is closed: the sound thread then ends.
    [[nodiscard]] bool waitForCommand() noexcept;
    /// The sound thread's side: the commands dropped so far.
    [[nodiscard]] std::uint64_t dropped() const noexcept { return m_dropped; }

private:
    static constexpr std::size_t wordCount = sizeof(SoundCommand) / sizeof(std::uint64_t);
    static_assert(sizeof(SoundCommand) % sizeof(std::uint64_t) == 0);

    // A slot holds command number n once its version is 2n+2; it is odd while the caller writes it.
    // The sound thread reads the words, then the version again: a changed version means the caller
    // overwrote the slot meanwhile, and the command is dropped.
    struct Slot {
        std::atomic<std::uint64_t> version{0};
        std::array<std::atomic<std::uint64_t>, wordCount> data{};
    };

    std::array<Slot, capacity> m_slots{};
    std::atomic<std::uint64_t> m_posted{0}; // commands posted: the number of the next one
    std::atomic<std::uint32_t> m_wake{0};   // changes on each post and on close: the sound thread waits on it
    std::atomic<bool> m_closed{false};
    std::uint32_t m_wakeSeen = 0; // the sound thread's own: m_wake when `take` last found none
    std::uint64_t m_taken = 0;    // the sound thread's own: the number of the next command
    std::uint64_t m_dropped = 0;  // the sound thread's own
};

} // namespace pasteurizer
