#include "run/trace_format.h"

#include <cctype>

namespace pasteurizer {

std::unique_ptr<TraceFormat> traceFormatFor(std::string_view fileName) {
    const auto endsWith = [fileName](std::string_view extension) {
        if (fileName.size() < extension.size()) {
            return false;
        }
        const std::string_view tail = fileName.substr(fileName.size() - extension.size());
        for (std::size_t n = 0; n < tail.size(); ++n) {
            if (std::tolower(static_cast<unsigned char>(tail[n])) != extension[n]) {
                return false;
            }
        }
        return true;
    };
    if (endsWith(".vcd")) {
        return makeVcdFormat();
    }
    if (endsWith(".csv")) {
        return makeCsvFormat();
    }
    return nullptr;
}

} // namespace pasteurizer
