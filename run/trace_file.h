#pragma once

#include "run/expected.h"
#include "run/recorder.h"
#include "run/trace_format.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pasteurizer {

/// Streams a run's records to a trace file while the run goes, on a thread of its own, so that a slow
/// disk never holds up a tick. The whole run goes to the file, however long it is: the writer reads the
/// recorder's ring at its own pace and only loses records if it falls behind by the whole ring (over two
/// hours of the run), which it reports.
///
/// A write that fails (a full disk, a pulled stick) is reported once, through `report` and problem();
/// the file is then left as far as it got, and the run goes on.
class TraceFile {
public:
    /// Called once, on the writer's thread, with what went wrong.
    using Report = std::function<void(const std::string& problem)>;
    /// How long the writer rests between two looks at the ring when nobody hurries it.
    static constexpr std::chrono::milliseconds restingPeriod{50};

    /// Creates `path` (or empties it) and starts writing in the format its extension names; the reason
    /// when the name has no known extension or the file cannot be created. `content` says whether the
    /// instructor's faults and the controller's wires go in too; `period`, how long the writer rests.
    static Expected<std::unique_ptr<TraceFile>> create(const std::string& path, const Recorder& recorder,
                                                       Report report, std::uint64_t from = 0,
                                                       TraceContent content = TraceContent::Everything,
                                                       std::chrono::nanoseconds period = restingPeriod);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    /// Writes everything recorded so far and the file's tail, and closes the file. Waits for the writer.
    void finish();
    /// What went wrong, for the window's title; empty while all is well. From any thread.
    [[nodiscard]] std::string problem() const;
    /// True when the writer has written every record up to `sequence`. From any thread.
    [[nodiscard]] bool caughtUp(std::uint64_t sequence) const { return m_done.load() >= sequence; }
    /// Wakes the writer at once, for a run on its own clock that waits for it. Takes no lock: from any
    /// thread, the scan's too.
    void hurry();
    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    TraceFile(std::string path, std::FILE* file, std::unique_ptr<TraceFormat> format,
              const Recorder& recorder, Report report, std::uint64_t from, TraceContent content,
              std::chrono::nanoseconds period);
    void writeLoop();
    void rest(std::uint32_t seen) const;
    bool drain(std::string& text);
    bool flush(std::string& text);
    void fail(const std::string& problem);

    std::string m_path;
    std::FILE* m_file;
    std::unique_ptr<TraceFormat> m_format;
    const Recorder& m_recorder;
    Report m_report;
    TraceContent m_content;
    std::chrono::nanoseconds m_period;

    mutable std::mutex m_lock; // guards m_problem
    std::string m_problem;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint32_t> m_signals{0}; // changes with every hurry and the stop: the writer rests on it
    std::atomic<std::uint64_t> m_done{0};
    std::uint64_t m_next;  // writer's thread only: the next record to write
    bool m_failed = false; // writer's thread only
    std::thread m_writer;
};

/// Writes what the recorder's ring holds to `path`, in the format its extension names ("Save
/// recording…"), with the instructor's faults and the controller's wires or without them (`content`);
/// what went wrong when it could not.
Expected<void> saveRecording(const Recorder& recorder, const std::string& path,
                             TraceContent content = TraceContent::Everything);

} // namespace pasteurizer
