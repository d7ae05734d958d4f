/*
 * Streams records from the recorder's ring to a file on a writer thread, which repeats drain,
 * flush and rest until it is stopped or a write fails. The encoded text gathers in a string owned
 * by writeLoop, which drain fills and flush empties. Other threads signal the writer through
 * m_stop and m_signals, and read its progress from m_done and its first problem under m_lock.
 * saveRecording takes the same path once, from the oldest record held to an immediate finish.
 */
#include "run/trace_file.h"

#include "run/thread_setup.h"
#include "run/wakeup.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace pasteurizer {
namespace {

constexpr std::size_t chunkRecords = 4096;
constexpr std::size_t flushBytes = std::size_t{1} << 18;

std::string unknownFormat(const std::string& path) {
    return "cannot record to " + path +
           ": the name must end in .vcd (waveform viewers) or .csv (spreadsheets)";
}

std::string systemError(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

} // namespace

Expected<std::unique_ptr<TraceFile>> TraceFile::create(const std::string& path, const Recorder& recorder,
                                                       Report report, std::uint64_t from,
                                                       TraceContent content,
                                                       std::chrono::nanoseconds period) {
    std::unique_ptr<TraceFormat> format = traceFormatFor(path, content);
    if (!format) {
        return Failure(unknownFormat(path));
    }
    // Set before the TraceFile exists, because its constructor starts the thread that calls the
    // format's begin().
    format->setPlantNote(recorder.plantNote());
    format->setSerialPort(recorder.serialPort());
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr) {
        return Failure(systemError("cannot create the trace file", path, errno));
    }
    return std::unique_ptr<TraceFile>(
        new TraceFile(path, file, std::move(format), recorder, std::move(report), from, content, period));
}

// m_writer is declared last in the class, so the thread starts only once the members that
// writeLoop uses are initialised.
TraceFile::TraceFile(std::string path, std::FILE* file, std::unique_ptr<TraceFormat> format,
                     const Recorder& recorder, Report report, std::uint64_t from, TraceContent content,
                     std::chrono::nanoseconds period)
    : m_path(std::move(path))
    , m_file(file)
    , m_format(std::move(format))
    , m_recorder(recorder)
    , m_report(std::move(report))
    , m_content(content)
    , m_period(period)
    , m_next(from)
    , m_writer([this] { writeLoop(); }) {}

TraceFile::~TraceFile() {
    finish();
}

void TraceFile::finish() {
    // Stored before hurry() changes m_signals: a writer that sees the new count also sees the
    // stop, and one that read the old count doesn't rest.
    m_stop.store(true, std::memory_order_release);
    hurry();
    // False on a second call, such as the destructor's after an explicit finish().
    if (m_writer.joinable()) {
        m_writer.join();
    }
}

std::string TraceFile::problem() const {
    const std::lock_guard lock(m_lock);
    return m_problem;
}

void TraceFile::hurry() {
    m_signals.fetch_add(1, std::memory_order_release);
    wakeup().wake(m_signals);
}

// Until the resting period has passed or someone hurried the writer since it read `seen`.
void TraceFile::rest(std::uint32_t seen) const {
    const auto deadline = std::chrono::steady_clock::now() + m_period;
    // Checked again after each sleep, so an early return from it doesn't cut the rest short.
    while (m_signals.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < deadline) {
        wakeup().sleep(m_signals, seen, deadline);
    }
}

void TraceFile::fail(const std::string& problem) {
    {
        const std::lock_guard lock(m_lock);
        // The first problem stays; later ones are neither stored nor reported.
        if (!m_problem.empty()) {
            return;
        }
        m_problem = problem;
    }
    // Called after the lock is released, so that a report may call problem() without deadlock.
    if (m_report) {
        m_report(problem);
    }
}

bool TraceFile::flush(std::string& text) {
    // After a failure the text is dropped unwritten, and the file stays as far as it got.
    if (!m_failed && !text.empty()) {
        if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size() || std::fflush(m_file) != 0) {
            m_failed = true;
            fail(systemError("the recording stopped: cannot write", m_path, errno));
        }
    }
    text.clear();
    return !m_failed;
}

// Encodes everything recorded so far; false once writing has failed.
bool TraceFile::drain(std::string& text) {
    std::vector<TraceRecord> chunk;
    chunk.reserve(chunkRecords);
    for (;;) {
        chunk.clear();
        std::uint64_t lost = 0;
        const std::uint64_t next = m_recorder.copy(m_next, chunk, chunkRecords, lost);
        // Lost records don't set m_failed: the recording goes on after the gap.
        if (lost > 0) {
            fail("the recording fell behind the run: " + std::to_string(lost) + " records lost in " + m_path);
        }
        for (const TraceRecord& record : chunk) {
            if (belongsIn(record, m_content)) {
                m_format->add(record, text);
            }
        }
        m_next = next;
        // Flushing within the loop keeps a long backlog from piling up in memory.
        if (text.size() >= flushBytes && !flush(text)) {
            return false;
        }
        m_done.store(m_next);
        // A chunk that isn't full means the ring held no more: with 5000 records waiting, the
        // second pass copies 904 and ends.
        if (chunk.size() < chunkRecords) {
            return true;
        }
    }
}

void TraceFile::writeLoop() {
    const ThreadScope scope;
    std::string text;
    text.reserve(flushBytes * 2);
    m_format->begin(text);
    for (;;) {
        // Read before the drain: a hurry during it makes the rest after it end at once.
        const std::uint32_t seen = m_signals.load(std::memory_order_acquire);
        // Also read before the drain, so the last pass still takes in what was recorded before
        // finish() was called.
        const bool stop = m_stop.load(std::memory_order_acquire);
        if (!drain(text) || !flush(text)) {
            break;
        }
        if (stop) {
            m_format->finish(text);
            flush(text);
            break;
        }
        rest(seen);
    }
    // The largest value makes caughtUp() true for any sequence, also after a failure.
    m_done.store(UINT64_MAX); // nothing more will be written: nobody waits for the writer
    if (std::fclose(m_file) != 0 && !m_failed) {
        fail(systemError("the recording stopped: cannot write", m_path, errno));
    }
}

Expected<void> saveRecording(const Recorder& recorder, const std::string& path, TraceContent content) {
    auto file = TraceFile::create(path, recorder, {}, recorder.oldest(), content);
    if (!file) {
        return std::move(file).error();
    }
    (*file)->finish();
    // Read after finish() has joined the writer, so an error from closing the file is included.
    if (std::string problem = (*file)->problem(); !problem.empty()) {
        return Failure(std::move(problem));
    }
    return {};
}

} // namespace pasteurizer
