// One row per scan tick, with a header row, as spreadsheets and pandas read it (RFC 4180: CRLF line
// ends, a field with a comma, a quote or a line end in quotes). Row 0 is the plant as the start-up
// left it; the writes and events since the row before go in the row of the tick they came before.
// The last two columns are the bytes on the controller's wires at the row's end: the same as status
// and data unless an instructor's fault makes them differ; a file of the plant's view only has none.
// A line of a simulated board's serial line is an event, "serial: " and the line.

#include "plant/signal_map.h"
#include "run/trace_format.h"
#include "run/trace_text.h"

namespace pasteurizer {
namespace {

using namespace trace_text;

constexpr std::string_view header =
    "t,tick,status,data,pump,valve,heater,chiller,d0,d1,d2,d3,d4,d5,d6,d7,level,temperature,"
    "shown_temperature,seconds,boiling,freezing,writes,events";
constexpr std::string_view wireHeader = ",wire_status,wire_data";

// A field as RFC 4180 writes it.
void appendField(std::string& out, const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

class CsvFormat final : public TraceFormat {
public:
    explicit CsvFormat(bool wires)
        : m_wires(wires) {}

    void begin(std::string& out) override {
        out += header;
        if (m_wires) {
            out += wireHeader;
        }
        out += "\r\n";
    }

    void add(const TraceRecord& r, std::string& out) override {
        m_time = r.time;
        switch (r.kind) {
        case RecordKind::Write:
            m_data = r.data;
            separate(m_writes, ' ');
            appendSeconds(m_writes, r.time, 3);
            m_writes += '=';
            appendInt(m_writes, r.data);
            break;
        case RecordKind::Event:
            if (r.event == TraceEvent::Serial) {
                serialPiece(r);
                break;
            }
            separate(m_events, ';');
            appendEvent(m_events, r);
            break;
        case RecordKind::Wire:
            m_wireStatus = r.status;
            m_wireData = r.data;
            m_wireDiffers = r.number != 0;
            break;
        case RecordKind::Sample:
            m_data = r.data;
            m_last = r;
            m_any = true;
            row(r, out);
            break;
        }
    }

    void finish(std::string& out) override {
        if (m_any && (!m_writes.empty() || !m_events.empty())) {
            // What came after the last tick, at its own time: the shutdown's write of 0, the end. The lines
            // as it left them; the plant's quantities and the outputs as the last tick read them.
            TraceRecord last = m_last;
            last.time = m_time;
            last.data = m_data;
            row(last, out);
        }
    }

private:
    static void separate(std::string& list, char separator) {
        if (!list.empty()) {
            list += separator;
            if (separator == ';') {
                list += ' ';
            }
        }
    }

    // A line of the serial line among the events once its last piece came: "serial: batch done", a
    // control character in it as "?".
    void serialPiece(const TraceRecord& r) {
        if (!takeSerialPiece(r, m_serialLine)) {
            return;
        }
        separate(m_events, ';');
        m_events += "serial: ";
        for (const char c : m_serialLine) {
            m_events += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        }
        m_serialLine.clear();
    }

    void row(const TraceRecord& r, std::string& out) {
        appendSeconds(out, r.time, 3);
        out += ',';
        appendInt(out, r.scan);
        out += ',';
        appendInt(out, r.status);
        out += ',';
        appendInt(out, r.data);
        const signal::ControllerOutputs o = signal::outputsIn(r.status);
        for (const bool on : {o.drainPump, o.inletValve, o.heater, o.chiller}) {
            out += on ? ",1" : ",0";
        }
        for (int n = 0; n < 8; ++n) {
            out += ((r.data >> n) & 1U) != 0 ? ",1" : ",0";
        }
        out += ',';
        appendInt(out, r.level);
        out += ',';
        appendReal(out, r.temperature);
        out += ',';
        appendInt(out, r.shownTemperature);
        out += ',';
        appendInt(out, r.number);
        out += (r.lamps & TraceRecord::boilingLamp) != 0 ? ",1" : ",0";
        out += (r.lamps & TraceRecord::freezingLamp) != 0 ? ",1," : ",0,";
        appendField(out, m_writes);
        out += ',';
        appendField(out, m_events);
        if (m_wires) {
            out += ',';
            appendInt(out, m_wireDiffers ? m_wireStatus : r.status);
            out += ',';
            appendInt(out, m_wireDiffers ? m_wireData : r.data);
        }
        out += "\r\n";
        m_writes.clear();
        m_events.clear();
    }

    bool m_wires;
    TraceRecord m_last;
    bool m_any = false;
    std::int64_t m_time = 0;
    std::uint8_t m_data = 0; // the data register as last written
    std::string m_writes;
    std::string m_events;
    std::string m_serialLine; // the pieces of a line so far
    std::uint8_t m_wireStatus = 0;
    std::uint8_t m_wireData = 0;
    bool m_wireDiffers = false;
};

} // namespace

std::unique_ptr<TraceFormat> makeCsvFormat(TraceContent content) {
    return std::make_unique<CsvFormat>(content == TraceContent::Everything);
}

} // namespace pasteurizer
