/*
 * Writes faults back as --fault text, formatted in a local buffer and then assigned to the
 * fixed-size output. Both writers use faultText() for the part up to the parameter, and
 * writeArmedFault() appends the moment where that part ended. snprintf returns the length it
 * wanted, not the length that fitted, so each writer bounds it before making a view.
 */
#include "run/lab/fault_text.h"

#include <cstdio>

namespace pasteurizer::lab {
namespace {

// The fault's "LINE=KIND[:PARAM]" into `buffer`; the length written.
int faultText(const faults::Fault& f, char* buffer, std::size_t size) {
    using faults::Kind;
    // The line's enum value is the index, so lineNames must keep the order of the enum.
    const std::string_view line = faults::lineNames[static_cast<std::size_t>(f.line)];
    const std::string_view kind = faults::specOf(f.kind).name;
    const int lineSize = static_cast<int>(line.size());
    const int kindSize = static_cast<int>(kind.size());
    switch (f.kind) {
    case Kind::Delay:
    case Kind::Leak:
    case Kind::Chatter:
        return std::snprintf(buffer, size, "%.*s=%.*s:%u", lineSize, line.data(), kindSize, kind.data(),
                             f.param);
    case Kind::Intermittent:
    case Kind::Weak:
        // The parameter counts tenths of a percent: 25 gives "2.5%" and 500 gives "50%", as %g
        // drops trailing zeros.
        return std::snprintf(buffer, size, "%.*s=%.*s:%g%%", lineSize, line.data(), kindSize, kind.data(),
                             f.param / 10.0);
    case Kind::Noise:
        // Here the parameter counts hundredths: 250 gives "2.5".
        return std::snprintf(buffer, size, "%.*s=%.*s:%g", lineSize, line.data(), kindSize, kind.data(),
                             f.param / 100.0);
    default:
        return std::snprintf(buffer, size, "%.*s=%.*s", lineSize, line.data(), kindSize, kind.data());
    }
}

} // namespace

void writeFault(const faults::Fault& fault, FixedText<48>& out) {
    std::array<char, 48> buffer{};
    const int n = faultText(fault, buffer.data(), buffer.size());
    // A formatting error gives an empty text; a long one is cut to 47 characters, as snprintf
    // keeps the last byte for its NUL.
    out.assign(
        {buffer.data(), n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size() - 1)});
}

void writeArmedFault(const faults::ArmedFault& armed, FixedText<192>& out) {
    std::array<char, 192> buffer{};
    int n = faultText(armed.fault, buffer.data(), buffer.size());
    const auto at = static_cast<std::size_t>(n < 0 ? 0 : n);
    const std::size_t left = at < buffer.size() ? buffer.size() - at : 0;
    const auto& when = armed.when;
    int more = 0;
    switch (when.at) {
    case faults::When::At::Now:
        break;
    case faults::When::At::Time:
        // The time counts microseconds: 20,000,000 gives "@20000ms".
        more = std::snprintf(buffer.data() + at, left, "@%lldms",
                             static_cast<long long>(when.time.count() / 1000));
        // A time that is no whole number of milliseconds is written again over the first text,
        // from the same place: 1,500 gives "@1.500ms".
        if (when.time.count() % 1000 != 0) {
            more = std::snprintf(buffer.data() + at, left, "@%.3fms",
                                 static_cast<double>(when.time.count()) / 1000.0);
        }
        break;
    case faults::When::At::Tick:
        more = std::snprintf(buffer.data() + at, left, "@%ut", when.tick);
        break;
    case faults::When::At::Condition:
        more = std::snprintf(buffer.data() + at, left, "@when:%.*s", static_cast<int>(when.condition.size()),
                             when.condition.data());
        break;
    }
    n = static_cast<int>(at) + (more < 0 ? 0 : more);
    out.assign({buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size() - 1)});
}

} // namespace pasteurizer::lab
