/*
 * Turns the calls the logic makes on its port, window and sound into lines of one shared log, in
 * the order they arrive. Beside the log, the doubles keep state a test can ask for directly: data
 * bytes that got through, the last value of each indicator property, the sound commands. Bench
 * drives the logic on them: load comes first, since it starts the port, and scan then moves clock
 * and scan timer together.
 */
#include "tests/support/recording_bench.h"

#include "plant/signal_map.h"

#include <stdexcept>

namespace pasteurizer::testing {

Expected<void> FakePort::start() {
    m_log.emplace_back("start");
    m_running = !failStart;
    if (failStart) {
        return Failure(startFailure);
    }
    return {};
}

void FakePort::stop() {
    m_log.emplace_back("stop");
    m_running = false;
}

bool FakePort::read(std::uint16_t port, std::uint32_t& value) {
    // Logged before the outcome is decided, so a failed read leaves its entry too. Being stopped
    // is only counted: the read still succeeds unless failReads is set.
    m_log.push_back("in " + std::to_string(port));
    if (!m_running) {
        ++accessesWhileStopped;
    }
    if (failReads) {
        return false;
    }
    value = status;
    return true;
}

bool FakePort::write(std::uint16_t port, std::uint32_t value) {
    m_log.push_back("out " + std::to_string(port) + " " + std::to_string(value));
    if (!m_running) {
        ++accessesWhileStopped;
    }
    // A failed write stays in the log but never reaches dataWrites, so dataRegister() keeps the
    // last byte that got through. failWriteOf is compared with the whole value, before the mask
    // below.
    if (failWrites || (failWriteOf && *failWriteOf == value)) {
        return false;
    }
    if (port == 888) {
        dataWrites.push_back(static_cast<int>(value & 0xFFU));
    }
    return true;
}

void RecordingWindow::setText(Indicator id, std::string_view text) {
    m_log.push_back("text " + std::string(indicatorName(id)) + " " + std::string(text));
    m_text[id] = std::string(text);
}

void RecordingWindow::setBackColor(Indicator id, Colour colour) {
    m_log.push_back("back " + std::string(indicatorName(id)) + " " + colourName(colour));
    m_back[id] = colour;
}

void RecordingWindow::setFillColor(Indicator id, Colour colour) {
    m_log.push_back("fill " + std::string(indicatorName(id)) + " " + colourName(colour));
    m_fill[id] = colour;
}

std::optional<std::string> RecordingWindow::text(Indicator id) const {
    if (auto it = m_text.find(id); it != m_text.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::optional<Colour> RecordingWindow::back(Indicator id) const {
    if (auto it = m_back.find(id); it != m_back.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::optional<Colour> RecordingWindow::fill(Indicator id) const {
    if (auto it = m_fill.find(id); it != m_fill.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::string RecordingWindow::levelColumn() const {
    std::string column;
    for (int i = 0; i < levelBarCount; ++i) {
        // A bar never written gives an empty optional, which equals neither colour and so shows as
        // '?'.
        const auto colour = back(L(i));
        column += colour == colour::yellow ? '#' : colour == colour::WindowBackground ? '.' : '?';
    }
    return column;
}

void RecordingSound::PlayWaveCue(std::string_view file, int plays, CueForm form) {
    std::string entry = "wave " + std::string(file) + " x" + std::to_string(plays);
    if (form == CueForm::Long) {
        entry += " long";
    }
    commands.push_back(entry);
    m_log.push_back(entry);
}

void RecordingSound::PlayMidiFile(std::string_view file) {
    commands.push_back("midi " + std::string(file));
    m_log.push_back(commands.back());
}

void RecordingSound::StopSound(SoundInstance instance) {
    commands.emplace_back(instance == SoundInstance::MMCWave ? "stop MMCWave" : "stop MMCMidi");
    m_log.push_back(commands.back());
}

void Bench::load() {
    if (!plant.Form_Load()) {
        throw std::logic_error("the fake port did not start");
    }
    log.clear();
    sound.commands.clear();
}

std::vector<std::string> Bench::entries(std::string_view kind) const {
    std::vector<std::string> found;
    for (const auto& entry : log) {
        // The kind must be followed by a space: "stop" finds "stop MMCWave" but not the port's
        // bare "stop".
        if (entry.starts_with(kind) && entry.size() > kind.size() && entry[kind.size()] == ' ') {
            found.push_back(entry);
        }
    }
    return found;
}

void Bench::scan(std::uint8_t status, int ticks) {
    port.status = status;
    for (int n = 0; n < ticks; ++n) {
        // Summed as a double because a float near 43200 moves in steps of 1/256 s: adding 0.06
        // there would give about 0.0586 a tick, some 0.13 s short after 90 ticks. The clock moves
        // before the tick, so the tick sees the new time.
        seconds += 0.06;
        clock.now = static_cast<float>(seconds);
        plant.Timer1_Timer();
    }
}

} // namespace pasteurizer::testing
