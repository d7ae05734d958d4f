// The ring of sound commands: a sequence lock on each slot, so that the caller's thread never waits for
// the sound thread, and the sound thread never runs a command the caller overwrote while it was read.

#include "sound/sdl/sound_commands.h"

#include <algorithm>
#include <bit>

namespace pasteurizer {

namespace {

using Words =
    std::array<std::uint64_t, sizeof(SoundCommand) / sizeof(std::uint64_t)>; // one command, word by word

SoundCommand withFile(SoundCommand::Kind kind, std::string_view file) noexcept {
    SoundCommand command;
    command.kind = kind;
    command.tooLong = file.size() > SoundCommand::maxFileName ? 1 : 0;
    const std::size_t kept = std::min(file.size(), SoundCommand::maxFileName);
    std::copy_n(file.begin(), kept, command.name.begin());
    command.length = static_cast<std::uint16_t>(kept);
    return command;
}

} // namespace

SoundCommand SoundCommand::playWave(std::string_view file, int plays) noexcept {
    SoundCommand command = withFile(Kind::PlayWave, file);
    command.plays = plays;
    return command;
}

SoundCommand SoundCommand::playMidi(std::string_view file) noexcept {
    return withFile(Kind::PlayMidi, file);
}

SoundCommand SoundCommand::stop(Kind kind) noexcept {
    SoundCommand command;
    command.kind = kind;
    return command;
}

void SoundCommandQueue::post(const SoundCommand& command) noexcept {
    // Only this thread writes m_posted and the slots.
    const std::uint64_t number = m_posted.load(std::memory_order_relaxed);
    Slot& slot = m_slots[number % capacity];
    slot.version.store(2 * number + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release); // the odd version is seen before any new word
    const auto words = std::bit_cast<Words>(command);
    for (std::size_t i = 0; i < words.size(); ++i) {
        slot.data[i].store(words[i], std::memory_order_relaxed);
    }
    slot.version.store(2 * number + 2, std::memory_order_release);
    m_posted.store(number + 1, std::memory_order_release);
    m_wake.fetch_add(1, std::memory_order_release);
    m_wake.notify_all(); // a system call only while the sound thread sleeps; it never blocks
}

void SoundCommandQueue::close() noexcept {
    m_closed.store(true, std::memory_order_release);
    m_wake.fetch_add(1, std::memory_order_release);
    m_wake.notify_all();
}

std::optional<SoundCommand> SoundCommandQueue::take() noexcept {
    // Read before the commands: a post after this changes it, and waitForCommand then returns at once.
    const std::uint32_t wake = m_wake.load(std::memory_order_acquire);
    for (;;) {
        if (m_closed.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        const std::uint64_t posted = m_posted.load(std::memory_order_acquire);
        if (m_taken == posted) {
            m_wakeSeen = wake;
            return std::nullopt;
        }
        if (posted - m_taken > capacity) { // the caller wrote over the oldest ones
            m_dropped += posted - capacity - m_taken;
            m_taken = posted - capacity;
        }
        Slot& slot = m_slots[m_taken % capacity];
        const std::uint64_t version = slot.version.load(std::memory_order_acquire);
        Words words{};
        for (std::size_t i = 0; i < words.size(); ++i) {
            words[i] = slot.data[i].load(std::memory_order_relaxed);
        }
        std::atomic_thread_fence(std::memory_order_acquire); // the words are read before the version again
        const bool whole =
            version == 2 * m_taken + 2 && slot.version.load(std::memory_order_relaxed) == version;
        ++m_taken;
        if (whole) {
            return std::bit_cast<SoundCommand>(words);
        }
        ++m_dropped; // a newer command took its slot before or while it was read
    }
}

bool SoundCommandQueue::waitForCommand() noexcept {
    if (!m_closed.load(std::memory_order_acquire)) {
        m_wake.wait(m_wakeSeen, std::memory_order_acquire);
    }
    return !m_closed.load(std::memory_order_acquire);
}

} // namespace pasteurizer
