#pragma once

#include "model/clock.h"
#include "model/model_state.h"
#include "model/plant_physics.h"
#include "plant/include_dll.h"
#include "plant/output_image.h"
#include "plant/port_driver.h"
#include "sound/audio_test.h"
#include "sound/sound.h"
#include "sound/start_pulse.h"
#include "window/indicators.h"
#include "window/service_panels.h"

namespace pasteurizer {

/// The plant simulator's logic: the model state and every event handler of the window, on the four
/// things it reaches: the port driver, the window's indicators, the sound players and the clock.
///
/// The window calls the handlers from its one thread, one at a time, each to its end. A handler that
/// raises RunError (a failed port access) has stopped the port driver; the caller must report the error
/// and end the run without calling any further handler.
class Pasteurizer {
public:
    Pasteurizer(PortDriver& driver, Indicators& window, Sound& sound, const Clock& clock);

    // Start-up, reset and shutdown.

    /// Start-up, before the window is shown. False when the port driver cannot start: then nothing has
    /// reached the port or the speakers, and the window must not be shown.
    [[nodiscard]] bool Form_Load();
    /// The model reset: the reset image 112 on the port, cleared lines and bars, 70 °F, the greeting.
    void ResetModel();
    /// "Reset Model" on the main window.
    void Command1_Click();
    /// Shutdown, when the window closes: every controller input low, the driver stopped, the wave
    /// player closed.
    void Form_Unload();

    // The scan cycle.

    /// The scan tick, every 60 ms: read the controller's outputs, step the model, show the clock.
    void Timer1_Timer();
    /// One step of the plant: the level phase, then the thermal phase.
    void ModelStep();

    // START and the audio test.

    /// START: a pulse on D0 and the greeting.
    void D0_Click();
    /// The pulse timer, every 500 ms: ends a START pulse on its second tick, re-asserts rest otherwise.
    void Timer2Pulse_Timer();
    /// "Audio Test": the greeting.
    void cmd_WAVE_Click();
    /// "Midi": the MIDI test tune.
    void MIDI_Click();
    /// "Silence": stops the MIDI test tune.
    void SILENCE_Click();

    // The service panels.

    /// "I:0/1 (D1)": toggles input D1 ("PB#2") from its line-state flag; its box shows the new state.
    void D1_Click();
    /// "I:0/2 (D2): Temperature": toggles the temperature-limit input D2 by hand.
    void D2_Click();
    /// "I:0/3 (D3): Level": toggles the level-sensor input D3 by hand.
    void D3_Click();
    /// "I:0/4 (D4)": toggles input D4, which the level phase also takes as the serve request.
    void D4_Click();
    /// "I:0/5 (D5)": toggles input D5 ("Cold Temp Limit").
    void D5_Click();
    /// "Reset Model" on the archive panel.
    void cmd_ResetModel_Click();
    /// The second reset: like the model reset, but clears the output image to 0.
    void ClearModel();
    /// "AUTO" on the archive panel: its lamp green, MANUAL's black, the square Shape1 emptied.
    void cmd_AUTO_Click();
    /// "MANUAL" on the archive panel: its lamp yellow, AUTO's black.
    void cmd_MANUAL_Click();

    /// The model state, for displays beside the window (read only).
    [[nodiscard]] const ModelState& state() const { return m_s; }
    /// The output image as it is in memory.
    [[nodiscard]] std::int16_t portD() const { return m_image.portD(); }
    /// The plant's rates and positions and the faults inside it; set the parameters before Form_Load.
    [[nodiscard]] PlantPhysics& physics() { return m_physics; }
    [[nodiscard]] const PlantPhysics& physics() const { return m_physics; }

private:
    // The scan tick's steps, in their order: each output line of the controller, then the clock.
    void readChiller();
    void readDrainPump();
    void readInletValve();
    void readHeater();
    void showPasteurizingClock();
    // The level phase and its steps, in their order.
    void levelPhase();
    void fill();
    void fillOneStep();
    void levelSensorOffWhenEmpty();
    void levelSensorOnWhenFull();
    void drainOneStep();
    void serve();
    // The thermal phase and its steps, in their order.
    void thermalPhase();
    void heat();
    void highTemperatureLimit();
    void chill();
    void lowTemperatureLimit();
    void boilingAlarm();
    void freezingAlarm();
    void clearAlarms();
    void blink(Indicator lamp);
    void resetLinesAndLevel(std::int16_t image);
    // The handlers that live with their subsystem, on the parts of the state they change.
    [[nodiscard]] StartPulse startPulse();
    [[nodiscard]] AudioTest audioTest() { return {m_window, m_sound}; }
    [[nodiscard]] ServicePanels servicePanels();

    Include_dll m_port;
    OutputImage m_image;
    Indicators& m_window;
    Sound& m_sound;
    const Clock& m_clock;
    ModelState m_s;
    PlantPhysics m_physics;
};

} // namespace pasteurizer
