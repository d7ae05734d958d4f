#pragma once

#include "run/faults/fault_layer.h"
#include "run/recorder.h"

namespace pasteurizer::faults {

/// Puts the fault layer into the trace: each fault set or cleared as a Fault event (detail: encode(); data:
/// TraceRecord::fromPanel when the window's fault panel set it), and the wire side of the lines as Wire
/// records while it differs from the plant's.
class FaultRecording final : public FaultListener {
public:
    /// Records into `recorder` what `layer` does (null: every fault as from elsewhere); both must outlive
    /// this.
    explicit FaultRecording(Recorder& recorder, const FaultLayer* layer = nullptr)
        : m_recorder(recorder)
        , m_layer(layer) {}
    void faultChanged(const Fault& fault) override {
        const bool fromPanel = m_layer != nullptr && m_layer->origin(fault.line) == Origin::Panel;
        m_recorder.note(TraceEvent::Fault, encode(fault), fromPanel ? TraceRecord::fromPanel : 0);
    }
    void wireChanged(std::uint8_t status, std::uint8_t data, bool differs) override {
        m_recorder.wireView(status, data, differs);
    }

private:
    Recorder& m_recorder;
    const FaultLayer* m_layer;
};

} // namespace pasteurizer::faults
