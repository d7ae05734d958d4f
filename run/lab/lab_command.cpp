/*
 * Turns the JSON text of a lab message into a LabCommand, and carries it out on the run or its
 * fault layer. parseCommand() checks size, NUL bytes and nesting before the JSON parser sees the
 * text; a sealed instructor's command is opened and passes through the same function again, marked
 * as sealed. The topic picks the table of actions, so the bench topic cannot change faults and the
 * instructor's topic cannot steer the run. A fault must arrive sealed, while clear-faults is also
 * taken in the open.
 */
#include "run/lab/lab_command.h"

#include "run/faults/fault_layer.h"
#include "run/lab/command_key.h"
#include "run/run.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

namespace pasteurizer::lab {
namespace {

using Action = LabCommand::Action;

// The words are matched exactly, case included. The "no action" message in parseCommand() lists
// them by hand, so a new action has to be added there too.
constexpr std::array<std::pair<std::string_view, Action>, 5> benchActions{{{"start", Action::Start},
                                                                           {"pause", Action::Pause},
                                                                           {"resume", Action::Resume},
                                                                           {"step", Action::Step},
                                                                           {"reset", Action::Reset}}};
constexpr std::array<std::pair<std::string_view, Action>, 2> instructorActions{
    {{"fault", Action::Fault}, {"clear-faults", Action::ClearFaults}}};

std::string shown(std::string_view text) {
    constexpr std::size_t most = 60;
    // Keeps messages short however long the payload: 61 bytes show as the first 60 and "...".
    return "\"" + std::string(text.substr(0, most)) + (text.size() > most ? "...\"" : "\"");
}

// How deep arrays and objects nest in `text`, brackets inside strings aside.
std::size_t nesting(std::string_view text) {
    // A single pass without parsing: {"a":[1]} gives 2, while {"a":"[["} gives 1.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (escaped) {
            escaped = false;
        } else if (inString) {
            // A backslash makes the next character skipped, so \" does not end the string and the
            // brackets after it are still not counted.
            escaped = c == '\\';
            inString = c != '"';
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The text may be malformed, so a closing bracket without an opening one is ignored;
            // taking 1 from a depth of 0 would wrap around.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// `sealed` says that `payload` came out of an opened box, and `key` may be null when there is none
// to open one with. The order of the checks matters: the cheap ones on the raw text bound what the
// parser has to build.
Expected<LabCommand> parseCommand(CommandTopic topic, std::string_view payload, const CommandKey* key,
                                  bool sealed) {
    if (payload.size() > longestCommand) {
        return Failure("a command of " + std::to_string(payload.size()) + " bytes: a command is at most " +
                       std::to_string(longestCommand));
    }
    if (const auto nul = payload.find('\0'); nul != std::string_view::npos) {
        return Failure("a NUL byte at byte " + std::to_string(nul) + " of " + shown(payload.substr(0, nul)) +
                       ": a command is JSON text alone");
    }
    if (nesting(payload) > deepestCommand) {
        return Failure("JSON nested deeper than " + std::to_string(deepestCommand) +
                       " levels: " + shown(payload));
    }
    // The `false` turns exceptions off: bad JSON comes back as a discarded value, which the next
    // check catches.
    const nlohmann::json object = nlohmann::json::parse(payload, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return Failure("not a JSON object: " + shown(payload));
    }
    // On the bench topic "sealed" is ignored like any other unknown key, and the command needs an
    // "action" beside it. Inside an opened box it is ignored too, so a box within a box is not
    // opened and the recursion ends after one step.
    if (const auto box = object.find("sealed");
        box != object.end() && topic == CommandTopic::Instructor && !sealed) {
        if (!box->is_string()) {
            return Failure("\"sealed\" is not a text");
        }
        if (key == nullptr) {
            return Failure("a sealed command, and no key to open it");
        }
        auto opened = key->open(box->get<std::string>());
        if (!opened) {
            return std::move(opened).error();
        }
        // The opened text meets the size, NUL and nesting checks anew, since those above saw just
        // its base64.
        return parseCommand(topic, *opened, nullptr, true);
    }
    const auto action = object.find("action");
    if (action == object.end() || !action->is_string()) {
        return Failure("no \"action\" text in " + shown(payload));
    }
    const auto name = action->get<std::string>();
    LabCommand command;
    bool known = false;
    // The two tables are arrays of different sizes and so of different types; the spans give the
    // choice one type.
    const auto& actions = topic == CommandTopic::Bench
                              ? std::span<const std::pair<std::string_view, Action>>(benchActions)
                              : std::span<const std::pair<std::string_view, Action>>(instructorActions);
    for (const auto& [word, value] : actions) {
        if (name == word) {
            command.action = value;
            known = true;
        }
    }
    if (!known) {
        return Failure("no action " + shown(name) +
                       (topic == CommandTopic::Bench
                            ? ": the actions are start, pause, resume, step and reset"
                            : ": the instructor's actions are fault and clear-faults"));
    }
    if (command.action == Action::Fault) {
        if (!sealed) {
            return Failure(
                "a fault in the open, which the bench's own user can read: the lab page seals it to "
                "the bench's key (pasteurizer/NAME/instructor/key)");
        }
        const auto fault = object.find("fault");
        if (fault == object.end() || !fault->is_string()) {
            return Failure("the action \"fault\" needs \"fault\": a fault such as \"d3=stuck0@20s\"");
        }
        auto armed = faults::parseFault(fault->get<std::string>());
        if (!armed) {
            return Failure("fault " + shown(fault->get<std::string>()) + ": " + armed.error().message());
        }
        // Filled for this action alone; for the others it stays empty.
        command.fault = *std::move(armed);
    }
    return command;
}

} // namespace

Expected<LabCommand> parseLabCommand(CommandTopic topic, std::string_view payload, const CommandKey* key) {
    return parseCommand(topic, payload, key, false);
}

// Start and reset go in as button presses, while pause, resume and step call the run directly.
// Those and clear-faults report success once called; a failure can come from the fault action
// alone.
Expected<void> applyLabCommand(const LabCommand& command, Run& run, faults::FaultLayer& faultLayer) {
    switch (command.action) {
    case Action::Start:
        run.press(Button::START);
        break;
    case Action::Pause:
        run.pause();
        break;
    case Action::Resume:
        run.resume();
        break;
    case Action::Step:
        run.step();
        break;
    case Action::Reset:
        run.press(Button::ResetModel);
        break;
    case Action::Fault:
        // parseLabCommand() does not return a fault action without its fault, but a LabCommand put
        // together elsewhere could lack it, and dereferencing the empty optional would be
        // undefined.
        if (!command.fault) {
            return Failure("the action \"fault\" came without its fault");
        }
        // The fault layer may refuse a fault that parsed well, and its reason goes to the caller
        // unchanged.
        return faultLayer.arm(*command.fault);
    case Action::ClearFaults:
        faultLayer.clearAll();
        break;
    }
    return {};
}

} // namespace pasteurizer::lab
