// The audio test: "Audio Test" plays the greeting; "Midi" and "Silence" start and stop the test tune.

#include "sound/audio_test.h"

#include "sound/cues.h"
#include "window/palette.h"

namespace pasteurizer {

using namespace colour;

void AudioTest::cmd_WAVE_Click() {
    sound.PlayWaveCue(cue::greeting, 1);
    window.setText(Indicator::txt_midi_file, "Testing Wave Sound");
    window.setBackColor(Indicator::LED_WAVE, green);
    window.setBackColor(Indicator::LED_MIDI, WindowBackground);
    window.setBackColor(Indicator::LED_SILENCE, WindowBackground);
}

void AudioTest::MIDI_Click() {
    // The text shows before the tune starts: naming the file makes no sound, "Play" does.
    window.setText(Indicator::txt_midi_file, "Testing Midi Sound");
    sound.PlayMidiFile(cue::midiTest);
    window.setBackColor(Indicator::LED_MIDI, green);
    window.setBackColor(Indicator::LED_WAVE, WindowBackground);
    window.setBackColor(Indicator::LED_SILENCE, WindowBackground);
}

void AudioTest::SILENCE_Click() {
    window.setText(Indicator::txt_midi_file, " ");
    sound.StopSound(SoundInstance::MMCMidi);
    window.setBackColor(Indicator::LED_SILENCE, green);
    window.setBackColor(Indicator::LED_WAVE, WindowBackground);
    window.setBackColor(Indicator::LED_MIDI, WindowBackground);
}

} // namespace pasteurizer
