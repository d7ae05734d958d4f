#pragma once

#include "model/window_readings.h"
#include "run/run_observer.h"
#include "run/trace_record.h"
#include "window/indicators.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pasteurizer {

class Run;

/// Records a run as it goes: a sample at the end of every scan tick, every byte written to the data
/// register with its own time, and the run's events (START, resets, cues, pauses, errors, faults).
///
/// The records go into a ring of fixed size in memory, allocated once: the newest records replace the
/// oldest when it is full. Readers on any thread copy what they need by sequence number (the number of
/// records written before it): the trend, "Save recording…", and the trace file's writer, each at its
/// own pace. The run's thread never waits for a reader: it takes no lock, and a reader that finds part
/// of its copy overwritten while it copied counts that part as lost.
class Recorder final : public Indicators, public RunObserver {
public:
    /// Records in the ring by default: 2^18 records of 32 bytes (8 MiB), over two hours of a run.
    static constexpr std::size_t defaultCapacity = std::size_t{1} << 18;

    /// Records `run`, which must outlive the recorder. `capacity` is rounded up to a power of two.
    explicit Recorder(const Run& run, std::size_t capacity = defaultCapacity);

    // The shown values, from the logic's writes to the window.
    void setText(Indicator id, std::string_view text) override;
    void setBackColor(Indicator /*id*/, Colour /*colour*/) override {}
    void setFillColor(Indicator /*id*/, Colour /*colour*/) override {}

    // The run as it goes.
    void started() override;
    void tickEnds(Timer timer) override;
    void statusRead(std::uint8_t status) override;
    void dataWritten(std::uint8_t data) override;
    void cueStarted(std::string_view file) override;
    void pressed(Button button, RunTime time) override;
    void pausedChanged(bool paused, RunTime time) override;
    void errorRaised(int number, std::string_view message) override;
    /// The line in as many Serial event records as it takes (trace_record.h).
    void serialLine(RunTime time, std::string_view line) override;
    void ended(RunTime time) override;
    /// An event from a layer beside the run (the fault layer), at the run's present time; `data` goes into
    /// the record's data byte (for a fault: TraceRecord::fromPanel or 0).
    void note(TraceEvent event, std::uint32_t detail, std::uint8_t data = 0);
    /// The bytes on the controller's wires from the fault layer: a Wire record at the run's present time.
    void wireView(std::uint8_t status, std::uint8_t data, bool differs);

    // Reading, from any thread.

    /// The sequence number of the next record: how many were ever written.
    [[nodiscard]] std::uint64_t written() const;
    /// The sequence number of the oldest record the ring still holds.
    [[nodiscard]] std::uint64_t oldest() const;
    /// Appends to `out` the records from sequence `from` on, at most `most` of them; returns the sequence
    /// after the last one copied. Records from `from` that the ring no longer holds are skipped and
    /// counted in `lost`.
    std::uint64_t copy(std::uint64_t from, std::vector<TraceRecord>& out, std::size_t most,
                       std::uint64_t& lost) const;
    [[nodiscard]] std::size_t capacity() const { return m_capacity; }
    /// The plant the run has, in words, for the head of a trace file (empty: the bench's own plant, and
    /// the head as it always was). Set before the run starts.
    void setPlantNote(std::string note) { m_plantNote = std::move(note); }
    [[nodiscard]] const std::string& plantNote() const { return m_plantNote; }
    /// True when the run's port has a serial line (a simulated board): a trace file then has room for
    /// its lines. Set before the run starts.
    void setSerialPort(bool serial) { m_serialPort = serial; }
    [[nodiscard]] bool serialPort() const { return m_serialPort; }
    /// True once the run is over: nothing more will be written.
    [[nodiscard]] bool finished() const;

private:
    void push(const TraceRecord& record);
    void pushEvent(TraceEvent event, std::uint32_t detail, std::uint8_t data = 0);
    [[nodiscard]] TraceRecord sample() const;
    void stamp(TraceRecord& record) const;

    // A record in the ring, as words that the run's thread and a reader may touch at the same time.
    using Words = std::array<std::uint64_t, sizeof(TraceRecord) / sizeof(std::uint64_t)>;
    struct Slot {
        std::array<std::atomic<std::uint64_t>, std::tuple_size_v<Words>> words;
    };

    const Run& m_run;
    std::size_t m_capacity;
    std::unique_ptr<Slot[]> m_ring; // NOLINT(*-avoid-c-arrays): atomics cannot live in a vector
    std::uint64_t m_mask;
    std::atomic<std::uint64_t> m_next = 0; // the records published so far
    std::atomic<bool> m_finished = false;

    // Only on the run's thread.
    std::uint8_t m_status; // nothing read yet: every output off
    std::uint8_t m_data = 0;
    WindowReadings m_shown; // the temperature and the pasteurizing seconds as the window shows them
    std::string m_plantNote;
    bool m_serialPort = false;
};

} // namespace pasteurizer
