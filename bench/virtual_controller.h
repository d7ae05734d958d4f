#pragma once

#include "bench/bench_controller.h"
#include "plant/drivers/virtual_port.h"
#include "plant/signal_map.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace pasteurizer {

/// How the virtual controller drives its outputs.
enum class ControllerMode {
    Automatic, // the built-in batch program
    Manual,    // each output switched by hand
};

/// The steps of the built-in batch program, in the order a batch runs them.
enum class BatchStep { WaitingForStart, Filling, Heating, Chilling, Draining };

/// The controller's four outputs.
enum class ControllerOutput { DrainPump, InletValve, Heater, Chiller };

/// The step as the bench shows it: "Waiting for START", "Filling", ...
std::string_view batchStepName(BatchStep step);

/// The virtual bench's controller, wired to the virtual port: its inputs are the data lines D0 to D7,
/// its outputs the status lines of the drain pump, inlet valve, heater and chiller.
///
/// Like a PLC it works in scans: each scan() reads every input, runs the program once and then drives
/// every output. The scans come every scanInterval on the run's clock, between the simulator's own
/// ticks and apart from them, as a real controller's scans and the simulator's do.
///
/// The batch program: wait for the START pulse on D0; open the inlet valve until the level sensor D3 is
/// on; heat until the temperature limit D2 is on; chill until D2 goes off; run the drain pump until D3
/// goes off; wait for the next START. A batch starts on the rising edge of D0, so a held START runs one
/// batch only.
class VirtualController final : public BenchController {
public:
    /// The controller's scan time.
    static constexpr std::chrono::milliseconds scanInterval{25};

    explicit VirtualController(VirtualPort& port, ControllerMode mode = ControllerMode::Automatic);

    /// One scan: read the inputs, run the program (or take the hand-set outputs), drive the outputs.
    void scan() override;

    /// Switches the mode. Every output goes off at the next scan and the batch program waits for START,
    /// as a PLC does when it changes mode.
    void setMode(ControllerMode mode);
    [[nodiscard]] ControllerMode mode() const { return m_mode; }

    /// Manual mode: switches one output; it reaches the status line at the next scan. Ignored in
    /// automatic mode.
    void setOutput(ControllerOutput output, bool on);

    /// The data lines as the last scan read them.
    [[nodiscard]] std::uint8_t inputs() const override { return m_inputs; }
    /// The outputs as the last scan drove them.
    [[nodiscard]] signal::ControllerOutputs outputs() const override { return m_outputs; }
    /// Where the batch program stands.
    [[nodiscard]] BatchStep step() const { return m_step; }

private:
    void runBatchProgram();

    VirtualPort& m_port;
    ControllerMode m_mode;
    BatchStep m_step = BatchStep::WaitingForStart;
    std::uint8_t m_inputs = 0;
    bool m_startBefore = false;
    signal::ControllerOutputs m_manual;
    signal::ControllerOutputs m_outputs;
};

} // namespace pasteurizer
