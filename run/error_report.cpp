#include "run/error_report.h"

#include <string>

namespace pasteurizer {

void ErrorReport::errorRaised(int number, std::string_view message) {
    // The message's lines end in CR LF; a terminal wants LF alone.
    std::string text = m_prefix + "Run-time error '" + std::to_string(number) + "':\n\n";
    for (const char c : message) {
        if (c != '\r') {
            text += c;
        }
    }
    std::fprintf(m_stream, "%s\n", text.c_str());
    std::fflush(m_stream);
}

} // namespace pasteurizer
