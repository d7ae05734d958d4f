/*
 * Runs a five-step batch sequence, or holds hand-set outputs, one scan at a time on a virtual
 * port. A scan samples the data lines once, picks the outputs from the step or from the manual
 * set, remembers the level of D0 for the next scan and drives the status lines. Changing the mode
 * or a manual output alters stored state only, so nothing reaches the port until the next scan.
 */
#include "bench/virtual_controller.h"

namespace pasteurizer {

std::string_view batchStepName(BatchStep step) {
    switch (step) {
    case BatchStep::WaitingForStart:
        return "Waiting for START";
    case BatchStep::Filling:
        return "Filling";
    case BatchStep::Heating:
        return "Heating";
    case BatchStep::Chilling:
        return "Chilling";
    case BatchStep::Draining:
        return "Draining";
    }
    return "";
}

VirtualController::VirtualController(VirtualPort& port, ControllerMode mode)
    : m_port(port)
    , m_mode(mode) {}

void VirtualController::setMode(ControllerMode mode) {
    m_mode = mode;
    m_step = BatchStep::WaitingForStart;
    m_manual = {};
}

void VirtualController::setOutput(ControllerOutput output, bool on) {
    if (m_mode != ControllerMode::Manual) {
        return;
    }
    switch (output) {
    case ControllerOutput::DrainPump:
        m_manual.drainPump = on;
        break;
    case ControllerOutput::InletValve:
        m_manual.inletValve = on;
        break;
    case ControllerOutput::Heater:
        m_manual.heater = on;
        break;
    case ControllerOutput::Chiller:
        m_manual.chiller = on;
        break;
    }
}

void VirtualController::scan() {
    m_inputs = m_port.dataLines();
    if (m_mode == ControllerMode::Automatic) {
        runBatchProgram();
        // Taken from the step after it may have moved, so the scan that sees D3 on while filling
        // already turns the valve off and the heater on.
        m_outputs = {.drainPump = m_step == BatchStep::Draining,
                     .inletValve = m_step == BatchStep::Filling,
                     .heater = m_step == BatchStep::Heating,
                     .chiller = m_step == BatchStep::Chilling};
    } else {
        m_outputs = m_manual;
    }
    // Must follow runBatchProgram, which compares D0 with its level one scan ago; set before it,
    // no rising edge would ever show. Manual mode updates it too, so a START held across a switch
    // to automatic starts nothing.
    m_startBefore = (m_inputs & signal::D0.mask) != 0;
    m_port.driveStatus(signal::statusByteFor(m_outputs));
}

// One step forward at most per scan, as a sequence on a PLC moves.
void VirtualController::runBatchProgram() {
    const bool start = (m_inputs & signal::D0.mask) != 0;
    const bool hot = (m_inputs & signal::D2.mask) != 0;
    const bool full = (m_inputs & signal::D3.mask) != 0;
    switch (m_step) {
    case BatchStep::WaitingForStart:
        if (start && !m_startBefore) {
            m_step = BatchStep::Filling;
        }
        break;
    case BatchStep::Filling:
        if (full) {
            m_step = BatchStep::Heating;
        }
        break;
    case BatchStep::Heating:
        if (hot) {
            m_step = BatchStep::Chilling;
        }
        break;
    case BatchStep::Chilling:
        if (!hot) {
            m_step = BatchStep::Draining;
        }
        break;
    case BatchStep::Draining:
        if (!full) {
            m_step = BatchStep::WaitingForStart;
        }
        break;
    }
}

} // namespace pasteurizer
