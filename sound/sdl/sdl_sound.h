#pragma once

#include "sound/cues.h"
#include "sound/sdl/sound_files.h"
#include "sound/sound.h"

#include <filesystem>
#include <memory>
#include <string>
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
/// Fire and forget: every call returns as soon as the sound is started or stopped; files are read at
/// start-up or, for the MIDI player, on a helper thread of the device. Without a sound device, or with a
/// missing or unplayable file, the cue is silent and the program goes on; each such problem is told once,
/// in one line on standard error. Calls come from one thread (the window's). One device per process.
class SdlSound final : public Sound {
public:
    /// Opens the default sound output and loads the files. Never throws for a missing device or file.
    explicit SdlSound(SdlSoundOptions options = {});
    ~SdlSound() override;
    SdlSound(const SdlSound&) = delete;
    SdlSound& operator=(const SdlSound&) = delete;

    void PlayWaveCue(std::string_view file, int plays, CueForm form = CueForm::Short) override;
    void PlayMidiFile(std::string_view file) override;
    void StopSound(SoundInstance instance) override;

private:
    class Device;
    std::unique_ptr<Device> m_device;
};

} // namespace pasteurizer
