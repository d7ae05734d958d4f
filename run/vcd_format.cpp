// The Value Change Dump that waveform viewers read: one wire per controller line, the plant's
// quantities as real variables, and the run's events as event variables (markers), with a number beside
// them that says which cue, button, error or fault it was. Time in microseconds of run time.
// The scope "wire" holds the twelve lines as the controller sees them: they follow the plant's lines
// except while an instructor's fault makes the wire differ; a file of the plant's view only has none.
// The numbers are real variables, even the whole ones: logic-analyser readers (sigrok) stop at a
// vector value of more than one bit but step over a real one, and waveform viewers draw both alike.
// Nothing but value changes follows the definitions: some readers stop at a comment there too.
// A run on a port with a serial line (a simulated board) has an event variable "serial" and a string
// variable "serial_line" with the line's text; a VCD value holds no white space, so a space, a control
// character, a byte past ASCII and the backslash are written as \xHH.

#include "plant/signal_map.h"
#include "run/trace_format.h"
#include "run/trace_text.h"

#include <algorithm>
#include <array>
#include <optional>

namespace pasteurizer {
namespace {

using namespace trace_text;

// The variables, with their one-letter identifiers.
struct Variable {
    const char* type;
    int width;
    char id;
    const char* name;
};

constexpr std::array<Variable, 4> outputVariables{{
    {"wire", 1, 'A', "pump"},
    {"wire", 1, 'B', "valve"},
    {"wire", 1, 'C', "heater"},
    {"wire", 1, 'D', "chiller"},
}};
constexpr std::array<char, 8> dataIds{'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
constexpr std::array<Variable, 7> plantVariables{{
    {"real", 64, 'M', "level"},
    {"real", 64, 'N', "temperature"},
    {"real", 64, 'O', "shown_temperature"},
    {"real", 64, 'P', "seconds"},
    {"wire", 1, 'Q', "boiling"},
    {"wire", 1, 'R', "freezing"},
    {"real", 64, 'S', "tick"},
}};
// The controller's view of the lines: identifiers "x0" to "x7" and "xa" to "xd".
constexpr std::array<const char*, 8> wireDataIds{"x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7"};
constexpr std::array<const char*, 4> wireOutputIds{"xa", "xb", "xc", "xd"};
constexpr std::array<const char*, 4> wireOutputNames{"wire_pump", "wire_valve", "wire_heater",
                                                     "wire_chiller"};
constexpr char eventIdBase = 'a'; // one event variable per TraceEvent, in its order
constexpr char detailId = 'T';    // what the last event named: a cue's index, a button, an error's number
constexpr std::array<const char*, static_cast<std::size_t>(TraceEvent::Count)> eventVariableNames{
    "start", "reset", "button", "cue", "pause", "resume", "error", "end", "fault", "serial"};
constexpr char serialLineId = 'U'; // the text of the last line on the serial line

void appendVar(std::string& out, const char* type, int width, std::string_view id, std::string_view name) {
    out += "$var ";
    out += type;
    out += ' ';
    appendInt(out, width);
    out += ' ';
    out += id;
    out += ' ';
    out += name;
    out += " $end\n";
}

// A whole number as a real variable's value.
void appendWhole(std::string& out, std::int64_t value, char id) {
    out += 'r';
    appendInt(out, value);
    out += ' ';
    out += id;
    out += '\n';
}

// What the detail variable means for each kind of event.
void appendDetailComment(std::string& out) {
    out += "$comment\n  events.detail: for a cue, what it announces and its sound file:";
    for (std::size_t n = 0; n < traceCueFiles.size(); ++n) {
        out += n == 0 ? " " : ", ";
        appendInt(out, static_cast<std::int64_t>(n));
        out += '=';
        out += traceCueMeanings[n];
        out += " (";
        out += traceCueFiles[n];
        out += ')';
    }
    out +=
        ";\n  for a button, 0=START 1=Reset Model 2=Audio Test 3-7=D1-D5 8=second reset 9=AUTO 10=MANUAL "
        "11=Midi 12=Silence;\n  for an error, its number;\n  for a fault, line + 16 * kind + 256 * "
        "parameter, "
        "lines 0-7 D0-D7 8 pump 9 valve 10 heater 11 chiller, kinds 0 cleared 1 stuck0 (off) 2 stuck1 (on) "
        "3 delay (ticks) 4 invert 5 intermittent (per mille).\n$end\n";
}

class VcdFormat final : public TraceFormat {
public:
    explicit VcdFormat(bool wires)
        : m_wires(wires) {}

    void begin(std::string& out) override {
        out += "$version ";
        out += traceProgram;
        out += " " PASTEURIZER_VERSION " $end\n";
        appendDetailComment(out);
        if (!plantNote().empty()) {
            out += "$comment\n  plant: " + plantNote() +
                   ";\n  fault kinds inside the plant: 6 leak (ticks per step) 7 weak (per mille) 8 jammed 9 "
                   "chatter (ticks) 10 noise (hundredths of a degree F).\n$end\n";
        }
        out += "$timescale 1us $end\n$scope module pasteurizer $end\n";
        out += "$scope module outputs $end\n";
        for (const Variable& v : outputVariables) {
            appendVar(out, v.type, v.width, std::string_view(&v.id, 1), v.name);
        }
        out += "$upscope $end\n$scope module inputs $end\n";
        for (std::size_t n = 0; n < dataIds.size(); ++n) {
            appendVar(out, "wire", 1, std::string_view(&dataIds[n], 1), "D" + std::to_string(n));
        }
        if (m_wires) {
            out += "$upscope $end\n$scope module wire $end\n";
            for (std::size_t n = 0; n < wireOutputIds.size(); ++n) {
                appendVar(out, "wire", 1, wireOutputIds[n], wireOutputNames[n]);
            }
            for (std::size_t n = 0; n < wireDataIds.size(); ++n) {
                appendVar(out, "wire", 1, wireDataIds[n], "wire_D" + std::to_string(n));
            }
        }
        out += "$upscope $end\n$scope module plant $end\n";
        for (const Variable& v : plantVariables) {
            appendVar(out, v.type, v.width, std::string_view(&v.id, 1), v.name);
        }
        out += "$upscope $end\n$scope module events $end\n";
        const std::size_t events =
            serialPort() ? eventVariableNames.size() : static_cast<std::size_t>(TraceEvent::Serial);
        for (std::size_t n = 0; n < events; ++n) {
            const char id = static_cast<char>(eventIdBase + n);
            appendVar(out, "event", 1, std::string_view(&id, 1), eventVariableNames[n]);
        }
        appendVar(out, "real", 64, std::string_view(&detailId, 1), "detail");
        if (serialPort()) {
            appendVar(out, "string", 1, std::string_view(&serialLineId, 1), "serial_line");
        }
        out += "$upscope $end\n$upscope $end\n$enddefinitions $end\n";
        // Every variable's value at the start, before the start-up writes the port.
        out += "#0\n$dumpvars\n";
        const TraceRecord start{.temperature = 0.0, .status = signal::disconnectedStatus};
        putOutputs(start, out, true);
        putData(0, out, true);
        putWire(start.status, 0, out, true);
        putPlant(start, out, true);
        appendWhole(out, 0, detailId);
        out += "$end\n";
        m_last = start;
    }

    void add(const TraceRecord& r, std::string& out) override {
        m_out = &out;
        m_stamped = false;
        m_time = r.time;
        switch (r.kind) {
        case RecordKind::Write:
            putData(r.data, out, false);
            if (!m_wireDiffers) {
                putWire(m_wireStatus, r.data, out, false);
            }
            break;
        case RecordKind::Wire:
            putWire(r.status, r.data, out, false);
            m_wireDiffers = r.number != 0;
            break;
        case RecordKind::Sample:
            if (!m_wireDiffers) {
                putWire(r.status, m_wireData, out, false);
            }
            putOutputs(r, out, false);
            putPlant(r, out, false);
            m_last.status = r.status;
            m_last.level = r.level;
            m_last.temperature = r.temperature;
            m_last.shownTemperature = r.shownTemperature;
            m_last.number = r.number;
            m_last.lamps = r.lamps;
            m_last.scan = r.scan;
            break;
        case RecordKind::Event:
            if (r.event == TraceEvent::Serial) {
                serialPiece(r, out);
                break;
            }
            stamp();
            out += '1';
            out += static_cast<char>(eventIdBase + static_cast<int>(r.event));
            out += '\n';
            if (r.number != m_detail) {
                appendWhole(out, r.number, detailId);
                m_detail = r.number;
            }
            break;
        }
    }

    // A time after the last change, so that readers which take a change to last until the next time
    // (sigrok) keep the changes of the last time too: the shutdown's write of 0, the end.
    void finish(std::string& out) override {
        out += '#';
        appendInt(out, std::max(m_time, m_stampedTime) + 1);
        out += '\n';
    }

private:
    // A line of the serial line once its last piece came: its event and its text.
    void serialPiece(const TraceRecord& r, std::string& out) {
        if (!takeSerialPiece(r, m_serialLine)) {
            return;
        }
        if (!serialPort()) {
            m_serialLine.clear();
            return;
        }
        stamp();
        out += '1';
        out += static_cast<char>(eventIdBase + static_cast<int>(TraceEvent::Serial));
        out += "\ns";
        constexpr std::string_view hex = "0123456789abcdef";
        for (const char c : m_serialLine) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte <= ' ' || byte >= 0x7f || c == '\\') {
                out += "\\x";
                out += hex[byte >> 4U];
                out += hex[byte & 15U];
            } else {
                out += c;
            }
        }
        out += ' ';
        out += serialLineId;
        out += '\n';
        m_serialLine.clear();
    }

    // The time, once, before the first change at it.
    void stamp() {
        if (!m_stamped && m_time != m_stampedTime) {
            *m_out += '#';
            appendInt(*m_out, m_time);
            *m_out += '\n';
            m_stampedTime = m_time;
        }
        m_stamped = true;
    }

    // A one-bit line's value under its identifier: every line in a full dump, else only a change.
    void putBit(bool value, bool before, std::string_view id, std::string& out, bool all) {
        if (all || value != before) {
            if (!all) {
                stamp();
            }
            out += value ? '1' : '0';
            out += id;
            out += '\n';
        }
    }

    void putOutputs(const TraceRecord& r, std::string& out, bool all) {
        const signal::ControllerOutputs now = signal::outputsIn(r.status);
        const signal::ControllerOutputs before = signal::outputsIn(m_last.status);
        putBit(now.drainPump, before.drainPump, "A", out, all);
        putBit(now.inletValve, before.inletValve, "B", out, all);
        putBit(now.heater, before.heater, "C", out, all);
        putBit(now.chiller, before.chiller, "D", out, all);
    }

    void putData(std::uint8_t data, std::string& out, bool all) {
        for (std::size_t n = 0; n < dataIds.size(); ++n) {
            putBit(((static_cast<unsigned>(data) >> n) & 1U) != 0,
                   ((static_cast<unsigned>(m_data) >> n) & 1U) != 0, std::string_view(&dataIds[n], 1), out,
                   all);
        }
        m_data = data;
    }

    // The controller's view of the twelve lines.
    void putWire(std::uint8_t status, std::uint8_t data, std::string& out, bool all) {
        if (!m_wires) {
            return;
        }
        const signal::ControllerOutputs now = signal::outputsIn(status);
        const signal::ControllerOutputs before = signal::outputsIn(m_wireStatus);
        const std::array<bool, 4> on{now.drainPump, now.inletValve, now.heater, now.chiller};
        const std::array<bool, 4> was{before.drainPump, before.inletValve, before.heater, before.chiller};
        for (std::size_t n = 0; n < on.size(); ++n) {
            putBit(on[n], was[n], wireOutputIds[n], out, all);
        }
        for (std::size_t n = 0; n < wireDataIds.size(); ++n) {
            putBit(((static_cast<unsigned>(data) >> n) & 1U) != 0,
                   ((static_cast<unsigned>(m_wireData) >> n) & 1U) != 0, wireDataIds[n], out, all);
        }
        m_wireStatus = status;
        m_wireData = data;
    }

    void putNumber(std::int64_t value, std::int64_t before, char id, std::string& out, bool all) {
        if (all || value != before) {
            if (!all) {
                stamp();
            }
            appendWhole(out, value, id);
        }
    }

    void putPlant(const TraceRecord& r, std::string& out, bool all) {
        putNumber(r.level, m_last.level, 'M', out, all);
        if (all || r.temperature != m_last.temperature) {
            if (!all) {
                stamp();
            }
            out += 'r';
            appendReal(out, r.temperature);
            out += " N\n";
        }
        putNumber(r.shownTemperature, m_last.shownTemperature, 'O', out, all);
        putNumber(r.number, m_last.number, 'P', out, all);
        putBit((r.lamps & TraceRecord::boilingLamp) != 0, (m_last.lamps & TraceRecord::boilingLamp) != 0, "Q",
               out, all);
        putBit((r.lamps & TraceRecord::freezingLamp) != 0, (m_last.lamps & TraceRecord::freezingLamp) != 0,
               "R", out, all);
        putNumber(r.scan, m_last.scan, 'S', out, all);
    }

    bool m_wires;
    TraceRecord m_last;
    std::uint8_t m_data = 0;
    std::uint8_t m_wireStatus = signal::disconnectedStatus;
    std::uint8_t m_wireData = 0;
    bool m_wireDiffers = false;
    std::int32_t m_detail = 0;
    std::string* m_out = nullptr;
    std::int64_t m_time = 0;
    std::int64_t m_stampedTime = 0; // "#0" opens the dump
    bool m_stamped = false;
    std::string m_serialLine; // the pieces of a line so far
};

} // namespace

std::unique_ptr<TraceFormat> makeVcdFormat(TraceContent content) {
    return std::make_unique<VcdFormat>(content == TraceContent::Everything);
}

} // namespace pasteurizer
