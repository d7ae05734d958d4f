/*
 * Builds the JSON text for the bench's topics from the feed's fixed-size records. Each function
 * fills a JSON value, with small helpers bringing the numbers into shape, and ends in dumped,
 * which makes the text. Strings are allocated freely here, since the publisher calls these on its
 * own thread and not on the run's tick path.
 */
#include "run/lab/lab_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace pasteurizer::lab {
namespace {

using nlohmann::json;

// Indexed by the value of EventKind, so the order must match the enum: Check is 6 and gives
// "check". A kind added there needs its name at the same place here.
constexpr std::array<std::string_view, 9> kindNames{"start", "batch", "alarm",  "pause",      "resume",
                                                    "error", "check", "serial", "reconnected"};

// 0 or 1 as a whole number.
int bit(double value) {
    return value != 0 ? 1 : 0;
}

// A measured value to three decimals: no binary tails such as 163.39999999.
double rounded(double value) {
    return std::round(value * 1000.0) / 1000.0;
}

std::string text(std::string_view view) {
    return std::string(view);
}

std::string dumped(const json& value) {
    // Invalid UTF-8 (a message cut by hand elsewhere) is replaced rather than thrown.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::string stateJson(const StateRecord& state, std::string_view port) {
    const RunSignals& s = state.values;
    json out = json::object();
    out["pump"] = bit(s.pump);
    out["valve"] = bit(s.valve);
    out["heater"] = bit(s.heater);
    out["chiller"] = bit(s.chiller);
    for (std::size_t i = 0; i < s.d.size(); ++i) {
        out["d" + std::to_string(i)] = bit(s.d[i]);
    }
    out["level"] = static_cast<int>(std::lround(s.level));
    out["temperature"] = rounded(s.temperature);
    out["shown_temperature"] = rounded(s.shown_temperature);
    out["seconds"] = rounded(s.seconds);
    out["boiling"] = bit(s.boiling);
    out["freezing"] = bit(s.freezing);
    out["t"] = rounded(s.t);
    out["changed"] = rounded(state.changed);
    out["tick"] = static_cast<std::uint64_t>(std::llround(s.tick));
    out["paused"] = state.paused;
    out["port"] = text(port);
    out["batches"] = state.batches;
    // A braced list of pairs that each begin with a string becomes a JSON object, not an array.
    out["checks"] = {
        {"passed", state.checks.passed}, {"failed", state.checks.failed}, {"pending", state.checks.pending}};
    out["dropped"] = {
        {"serial", state.dropped.serial}, {"queue", state.dropped.queue}, {"offline", state.dropped.offline}};
    // The key is present either way, with null for no error. Both branches are wrapped in json to
    // give the conditional one type.
    out["error"] = state.hasError ? json(text(state.error.view())) : json(nullptr);
    return dumped(out);
}

std::string eventJson(const EventRecord& event) {
    json out = json::object();
    out["t"] = rounded(event.t);
    out["tick"] = event.tick;
    out["kind"] = text(kindNames[static_cast<std::size_t>(event.kind)]);
    switch (event.kind) {
    case EventKind::Batch:
        out["batch"] = event.number;
        break;
    case EventKind::Alarm:
        out["name"] = text(event.name.view());
        out["on"] = event.on;
        break;
    case EventKind::Error:
        out["number"] = event.number;
        out["text"] = text(event.text.view());
        break;
    case EventKind::Check:
        out["name"] = text(event.name.view());
        out["rule"] = text(event.rule.view());
        out["passed"] = event.on;
        out["text"] = text(event.text.view());
        break;
    case EventKind::Serial:
        out["text"] = text(event.text.view());
        // Left out when no line was skipped, so a reader must take a missing "dropped" as 0.
        if (event.number > 0) {
            out["dropped"] = event.number;
        }
        break;
    case EventKind::Reconnected:
        // Milliseconds to seconds: 1500 becomes 1.5.
        out["away"] = rounded(event.number / 1000.0);
        break;
    // Start, pause and resume have no fields beyond the three common ones.
    default:
        break;
    }
    return dumped(out);
}

std::string faultsJson(const FaultsRecord& faults) {
    // Made an array explicitly, so that no faults gives "[]"; a default json value would give
    // "null".
    json out = json::array();
    for (const auto& line : faults.lines) {
        // Lines without a fault are skipped, so a position in the list does not tell the line; the
        // fault's text does.
        if (line.size > 0) {
            out.push_back(text(line.view()));
        }
    }
    for (std::size_t i = 0; i < faults.pendingCount && i < faults.pending.size(); ++i) {
        out.push_back(text(faults.pending[i].view()));
    }
    return dumped(out);
}

} // namespace pasteurizer::lab
