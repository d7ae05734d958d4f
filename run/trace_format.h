#pragma once

#include "run/trace_record.h"

#include <memory>
#include <string>
#include <string_view>

namespace pasteurizer {

/// What a trace file holds.
enum class TraceContent : std::uint8_t {
    Everything,  // the plant's view, the controller's wires and the instructor's faults
    PlantView,   // the plant's view only: no fault event, no wire column or scope, nothing that tells an
                 // instructor's fault (what a student may save)
    PanelFaults, // the plant's view and the events of the faults set in the window's fault panel, no wire
                 // column or scope (a window whose panel has no PIN: what whoever sits at it armed)
};

/// True when `record` belongs in a file of `content`.
bool belongsIn(const TraceRecord& record, TraceContent content);
/// True when a fault event from the window's fault panel (`fromPanel`) or from elsewhere belongs in a
/// file or a view of `content`.
bool faultBelongsIn(bool fromPanel, TraceContent content);

/// Turns the records of a run, in their order, into the text of a trace file.
class TraceFormat {
public:
    virtual ~TraceFormat() = default;

    /// The file's head.
    virtual void begin(std::string& out) = 0;
    /// The plant the run has, in words, for the head; nothing for the bench's own plant.
    void setPlantNote(std::string note) { m_plantNote = std::move(note); }
    /// The run's port has a serial line: a VCD file declares the variables of its lines.
    void setSerialPort(bool serial) { m_serialPort = serial; }
    /// One record.
    virtual void add(const TraceRecord& record, std::string& out) = 0;
    /// The file's tail: whatever is still held back.
    virtual void finish(std::string& out) = 0;

protected:
    [[nodiscard]] const std::string& plantNote() const { return m_plantNote; }
    [[nodiscard]] bool serialPort() const { return m_serialPort; }

private:
    std::string m_plantNote;
    bool m_serialPort = false;
};

/// The format a file name's extension names: ".vcd" (Value Change Dump) or ".csv" (one row per scan
/// tick); null for any other name. Only with TraceContent::Everything has the file wire columns or a wire
/// scope.
std::unique_ptr<TraceFormat> traceFormatFor(std::string_view fileName,
                                            TraceContent content = TraceContent::Everything);

/// The two formats.
std::unique_ptr<TraceFormat> makeVcdFormat(TraceContent content = TraceContent::Everything);
std::unique_ptr<TraceFormat> makeCsvFormat(TraceContent content = TraceContent::Everything);

/// The program's version as the trace files name it.
inline constexpr std::string_view traceProgram = "pasteurizer-sim";

} // namespace pasteurizer
