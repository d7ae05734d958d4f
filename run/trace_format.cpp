/*
 * Decides which records go into a trace file of a given content, and picks the file's format by
 * its name's extension.
 */
#include "run/trace_format.h"

#include <cctype>

namespace pasteurizer {

bool faultBelongsIn(bool fromPanel, TraceContent content) {
    switch (content) {
    case TraceContent::Everything:
        return true;
    case TraceContent::PanelFaults:
        return fromPanel;
    case TraceContent::PlantView:
        break;
    }
    return false;
}

bool belongsIn(const TraceRecord& record, TraceContent content) {
    if (content == TraceContent::Everything) {
        return true;
    }
    // Under PanelFaults a fault set in the panel passes and one from elsewhere doesn't; PlantView
    // drops both.
    if (record.kind == RecordKind::Event && record.event == TraceEvent::Fault) {
        return faultBelongsIn(record.data == TraceRecord::fromPanel, content);
    }
    // Samples, writes and the other events go into every content; wire records only into
    // Everything, handled above.
    return record.kind != RecordKind::Wire;
}

std::unique_ptr<TraceFormat> traceFormatFor(std::string_view fileName, TraceContent content) {
    const auto endsWith = [fileName](std::string_view extension) {
        if (fileName.size() < extension.size()) {
            return false;
        }
        const std::string_view tail = fileName.substr(fileName.size() - extension.size());
        for (std::size_t n = 0; n < tail.size(); ++n) {
            // Only the name is lowered, so `extension` must be lowercase: "RUN.VCD" matches
            // ".vcd".
            if (std::tolower(static_cast<unsigned char>(tail[n])) != extension[n]) {
                return false;
            }
        }
        return true;
    };
    if (endsWith(".vcd")) {
        return makeVcdFormat(content);
    }
    if (endsWith(".csv")) {
        return makeCsvFormat(content);
    }
    return nullptr;
}

} // namespace pasteurizer
