#include "run/lab/lab_command.h"

#include "run/faults/fault_layer.h"
#include "run/run.h"

#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

namespace pasteurizer::lab {
namespace {

using Action = LabCommand::Action;

constexpr std::array<std::pair<std::string_view, Action>, 5> benchActions{{{"start", Action::Start},
                                                                           {"pause", Action::Pause},
                                                                           {"resume", Action::Resume},
                                                                           {"step", Action::Step},
                                                                           {"reset", Action::Reset}}};
constexpr std::array<std::pair<std::string_view, Action>, 2> instructorActions{
    {{"fault", Action::Fault}, {"clear-faults", Action::ClearFaults}}};

std::string shown(std::string_view text) {
    constexpr std::size_t most = 60;
    return "\"" + std::string(text.substr(0, most)) + (text.size() > most ? "...\"" : "\"");
}

} // namespace

Expected<LabCommand> parseLabCommand(CommandTopic topic, std::string_view payload) {
    const nlohmann::json json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return Failure("not a JSON object: " + shown(payload));
    }
    const auto action = json.find("action");
    if (action == json.end() || !action->is_string()) {
        return Failure("no \"action\" text in " + shown(payload));
    }
    const auto name = action->get<std::string>();
    LabCommand command;
    bool known = false;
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
        const auto fault = json.find("fault");
        if (fault == json.end() || !fault->is_string()) {
            return Failure("the action \"fault\" needs \"fault\": a fault such as \"d3=stuck0@20s\"");
        }
        auto armed = faults::parseFault(fault->get<std::string>());
        if (!armed) {
            return Failure("fault " + shown(fault->get<std::string>()) + ": " + armed.error().message());
        }
        command.fault = *std::move(armed);
    }
    return command;
}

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
        if (!command.fault) {
            return Failure("the action \"fault\" came without its fault");
        }
        return faultLayer.arm(*command.fault);
    case Action::ClearFaults:
        faultLayer.clearAll();
        break;
    }
    return {};
}

} // namespace pasteurizer::lab
