#pragma once

#include "run/faults/fault_layer.h"
#include "run/recorder.h"

namespace pasteurizer::faults {

/// Puts the fault layer into the trace: each fault set or cleared as a Fault event (detail: encode()),
/// and the wire side of the lines as Wire records while it differs from the plant's.
class FaultRecording final : public FaultListener {
public:
    /// Records into `recorder`, which must outlive this.
    explicit FaultRecording(Recorder& recorder)
        : m_recorder(recorder) {}
    void faultChanged(const Fault& fault) override { m_recorder.note(TraceEvent::Fault, encode(fault)); }
    void wireChanged(std::uint8_t status, std::uint8_t data, bool differs) override {
        m_recorder.wireView(status, data, differs);
    }

private:
    Recorder& m_recorder;
};

} // namespace pasteurizer::faults
