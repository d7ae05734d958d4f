// Text from the core (UTF-8 in a string_view) as Qt takes it.
#pragma once

#include <QString>
#include <string_view>

namespace pasteurizer::qt {

/// `text`, UTF-8, as a QString.
inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace pasteurizer::qt
