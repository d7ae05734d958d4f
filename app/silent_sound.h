#pragma once

// The sound device of a program built without sound.

#include "sound/sound.h"

namespace pasteurizer {

/// No sound device: every cue is silent.
class SilentSound : public Sound {
public:
    void PlayWaveCue(std::string_view /*file*/, int /*plays*/, CueForm /*form*/) override {}
    void PlayMidiFile(std::string_view /*file*/) override {}
    void StopSound(SoundInstance /*instance*/) override {}
};

} // namespace pasteurizer
