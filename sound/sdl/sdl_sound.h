#pragma once

#include "sound/cues.h"
#include "sound/sdl/sound_commands.h"
#include "sound/sdl/sound_files.h"
#include "sound/sound.h"

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pasteurizer {

/// Where the sound device finds its files, and which it loads before the first cue.
struct SdlSoundOptions {
    /// Searched in order for every file; a cue's name never leads outside them.
    std::vector<std::filesystem::path> folders = defaultSoundFolders();
    /// Wave files loaded at start-up, so that starting one of them reads no file.
    std::vector<std::string> waveFiles{std::string(cue::greeting),  std::string(cue::pumpStart),
                                       std::string(cue::inletOpen), std::string(cue::chimes),
                                       std::string(cue::thankYou),  std::string(cue::alarm)};
    /// The MIDI file made ready at start-up (and again after each start), so that it starts at once.
    std::string midiFile{cue::midiTest};
};

/// The program's speakers, on SDL2_mixer: one mixer channel is the wave player `MMCWave`, the mixer's
/// music (MIDI through FluidSynth and a General MIDI sound font) is the MIDI player `MMCMidi`.
///
/// Fire and forget: a call only queues its command for the device's own sound thread, which makes the
/// mixer calls in the order they came, so the caller never waits for the mixer or its audio lock. Files
/// are read at start-up or, for the MIDI player, on a helper thread of the device. When the sound thread
/// falls `queueCapacity` calls behind, a new call drops the oldest waiting one (a newer cue replaces an
/// older one anyway). Without a sound device, or with a missing or unplayable file, the cue is silent and
/// the program goes on; each such problem is told once, in one line on standard error. Calls come from
/// one thread (the window's). One device per process.
class SdlSound final : public Sound {
public:
    /// Calls that wait for the sound thread at most; a newer one drops the oldest of them.
    static constexpr std::size_t queueCapacity = SoundCommandQueue::capacity;

    /// Opens the default sound output, loads the files and starts the sound thread. Never throws for a
    /// missing device or file.
    explicit SdlSound(SdlSoundOptions options = {});
    /// Drops the calls still waiting, ends the sound thread after the call it makes, and closes the
    /// output: both players fall silent.
    ~SdlSound() override;
    SdlSound(const SdlSound&) = delete;
    SdlSound& operator=(const SdlSound&) = delete;

    void PlayWaveCue(std::string_view file, int plays, CueForm form = CueForm::Short) override;
    void PlayMidiFile(std::string_view file) override;
    void StopSound(SoundInstance instance) override;

private:
    class Device;
    std::unique_ptr<Device> m_device;
    std::unique_ptr<SoundCommandQueue> m_queue;
    std::thread m_soundThread; // last: it starts once the device and the queue exist
};

} // namespace pasteurizer
