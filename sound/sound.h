#pragma once

#include <string_view>

namespace pasteurizer {

/// The two players: one for wave files, one for MIDI files. Each plays one file at a time, and the two
/// are independent: nothing on one stops the other.
enum class SoundInstance { MMCWave, MMCMidi };

/// How a wave cue is started: the long form first sets the wave player's device type. Both sound alike.
enum class CueForm { Short, Long };

/// The sound operations. Fire and forget: none returns anything, none waits for the sound, and none
/// fails in a way the caller sees. A missing file or a missing sound device gives silence.
///
/// File names are relative to the working directory; a backslash separates folder and file
/// ("Sounds\clockChimes.wav").
class Sound {
public:
    virtual ~Sound() = default;

    /// Closes what MMCWave plays and plays `file` from its start, `plays` times in a row (1 or 2).
    virtual void PlayWaveCue(std::string_view file, int plays, CueForm form = CueForm::Short) = 0;
    /// Closes what MMCMidi plays and plays the MIDI `file` from its start.
    virtual void PlayMidiFile(std::string_view file) = 0;
    /// Closes one player: what it plays stops.
    virtual void StopSound(SoundInstance instance) = 0;
};

} // namespace pasteurizer
