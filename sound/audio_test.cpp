// The audio test: "Audio Test" plays the greeting; "Midi" and "Silence" start and stop the test tune.

#include "model/pasteurizer.h"
#include "sound/cues.h"

namespace pasteurizer {

using namespace colour;

void Pasteurizer::cmd_WAVE_Click() {
    m_sound.PlayWaveCue(cue::greeting, 1);
    m_window.setText(Indicator::txt_midi_file, "Testing Wave Sound");
    m_window.setBackColor(Indicator::LED_WAVE, green);
    m_window.setBackColor(Indicator::LED_MIDI, WindowBackground);
    m_window.setBackColor(Indicator::LED_SILENCE, WindowBackground);
}

void Pasteurizer::MIDI_Click() {
    // The text shows before the tune starts: naming the file makes no sound, "Play" does.
    m_window.setText(Indicator::txt_midi_file, "Testing Midi Sound");
    m_sound.PlayMidiFile(cue::midiTest);
    m_window.setBackColor(Indicator::LED_MIDI, green);
    m_window.setBackColor(Indicator::LED_WAVE, WindowBackground);
    m_window.setBackColor(Indicator::LED_SILENCE, WindowBackground);
}

void Pasteurizer::SILENCE_Click() {
    m_window.setText(Indicator::txt_midi_file, " ");
    m_sound.StopSound(SoundInstance::MMCMidi);
    m_window.setBackColor(Indicator::LED_SILENCE, green);
    m_window.setBackColor(Indicator::LED_WAVE, WindowBackground);
    m_window.setBackColor(Indicator::LED_MIDI, WindowBackground);
}

} // namespace pasteurizer
