/*
 * Reads a controller script, a state machine written in TOML, and runs it on the virtual port.
 * Reading checks the keys, the outputs and the state names, turns transition targets into state
 * indices and compiles each condition once, throwing a Mistake with a line number at the first
 * problem. ScriptController compiles the conditions again, bound to its own input and timer
 * values. Each scan() renews those values, takes at most one transition and drives the outputs of
 * the state it ends in.
 */
#include "bench/script_controller.h"

#include "bench/virtual_controller.h"
#include "run/input_file.h"
#include "run/toml_reading.h"

#include <algorithm>
#include <map>

namespace pasteurizer {
namespace {

using toml_reading::lineOf;
using toml_reading::Mistake;

// The names a script's conditions can use.
std::vector<ConditionVariable> scriptVariables(const std::array<double, 8>& d, const double& timer) {
    // The entries hold addresses, not values, so `d` and `timer` must outlive the conditions
    // compiled with them. `start` and `d0` read the same element.
    return {{"start", &d[0]}, {"d0", &d[0]}, {"d1", &d[1]}, {"d2", &d[2]}, {"d3", &d[3]},
            {"d4", &d[4]},    {"d5", &d[5]}, {"d6", &d[6]}, {"d7", &d[7]}, {"timer", &timer}};
}

void checkKeys(const toml::table& table, std::initializer_list<std::string_view> keys,
               std::string_view what) {
    for (auto&& [key, node] : table) {
        // Refuses an unknown key instead of ignoring it, so that a misspelling shows: `output` in
        // a state gives "unknown key "output" (a state takes name, outputs, transition)".
        if (std::find(keys.begin(), keys.end(), key.str()) == keys.end()) {
            std::string known;
            for (const std::string_view k : keys) {
                known += (known.empty() ? "" : ", ") + std::string(k);
            }
            throw Mistake{lineOf(node), "unknown key \"" + std::string(key.str()) + "\" (" +
                                            std::string(what) + " takes " + known + ")"};
        }
    }
}

std::string stringIn(const toml::table& table, std::string_view key, int line, std::string_view what) {
    const toml::node* node = table.get(key);
    if (node == nullptr || !node->is_string()) {
        // A missing key has no line of its own, so the caller's `line`, that of the table, stands
        // in; a value of the wrong type is reported where it is.
        throw Mistake{node != nullptr ? lineOf(*node) : line,
                      std::string(what) + " needs " + std::string(key) + " = \"...\""};
    }
    return std::string(**node->as_string());
}

signal::ControllerOutputs outputsIn(const toml::table& state, const std::string& name) {
    signal::ControllerOutputs out;
    const toml::node* node = state.get("outputs");
    if (node == nullptr) {
        // A state may leave out its outputs; it then gets the default set.
        return out;
    }
    const toml::array* list = node->as_array();
    if (list == nullptr) {
        throw Mistake{lineOf(*node), "state \"" + name + "\": outputs takes a list such as [\"valve\"]"};
    }
    const std::map<std::string, bool signal::ControllerOutputs::*, std::less<>> names{
        {"pump", &signal::ControllerOutputs::drainPump},
        {"valve", &signal::ControllerOutputs::inletValve},
        {"heater", &signal::ControllerOutputs::heater},
        {"chiller", &signal::ControllerOutputs::chiller}};
    for (const toml::node& item : *list) {
        // An item that is not a string ends up like an unknown name, with the same message.
        const auto found = item.is_string() ? names.find(**item.as_string()) : names.end();
        if (found == names.end()) {
            throw Mistake{lineOf(item),
                          "state \"" + name + "\": outputs are pump, valve, heater and chiller"};
        }
        out.*(found->second) = true;
    }
    return out;
}

using StateIndex = std::map<std::string, std::size_t, std::less<>>;
using Targets = std::vector<std::pair<std::string, int>>; // each transition's state name, its line

// A state's [[state.transition]] tables into its transitions, their targets still by name.
Targets readTransitions(const toml::table& state, std::vector<ControllerScript::Transition>& transitions) {
    // Filled in step with `transitions`: target t belongs to transition t, which linkTransitions()
    // relies on. Each `to` holds 0 as a placeholder until then.
    Targets targets;
    if (const toml::array* list = state.get_as<toml::array>("transition")) {
        for (const toml::node& t : *list) {
            const toml::table* go = t.as_table();
            if (go == nullptr) {
                throw Mistake{lineOf(t), "transition must be a [[state.transition]] table"};
            }
            checkKeys(*go, {"when", "to"}, "a transition");
            transitions.push_back({stringIn(*go, "when", lineOf(*go), "a transition"), 0, lineOf(*go)});
            targets.emplace_back(stringIn(*go, "to", lineOf(*go), "a transition"), lineOf(*go));
        }
    }
    return targets;
}

// Points each state's transitions at the states their targets name.
void linkTransitions(ControllerScript& script, const std::vector<Targets>& targets, const StateIndex& index) {
    // Runs once all states are read, because a transition may name a state that comes later in the
    // script.
    for (std::size_t s = 0; s < script.states.size(); ++s) {
        for (std::size_t t = 0; t < targets[s].size(); ++t) {
            const auto found = index.find(targets[s][t].first);
            if (found == index.end()) {
                throw Mistake{targets[s][t].second, "no state named \"" + targets[s][t].first + "\""};
            }
            script.states[s].transitions[t].to = found->second;
        }
    }
}

// Compiles every transition's condition once, so that a script with a bad one is refused as it is read.
void checkConditions(const ControllerScript& script) {
    // Dummy values: compiling needs the names and addresses, and the compiled conditions are
    // dropped without being evaluated.
    const std::array<double, 8> d{};
    const double timer = 0;
    for (const ControllerScript::State& state : script.states) {
        for (const ControllerScript::Transition& t : state.transitions) {
            auto compiled = Condition::compile(t.when, scriptVariables(d, timer));
            if (!compiled) {
                throw Mistake{t.line, "state \"" + state.name + "\": " + compiled.error().message()};
            }
        }
    }
}

ControllerScript readScript(const toml::table& document, const std::string& path) {
    checkKeys(document, {"initial", "state"}, "a controller script");
    const toml::array* states = document.get_as<toml::array>("state");
    if (states == nullptr || states->empty()) {
        throw Mistake{1, "no [[state]] table"};
    }
    if (auto fits = checkEntryCount(states->size(), "[[state]] tables"); !fits) {
        // Counted from 0, the entry at this index is the first one over the limit, so the message
        // points at it.
        throw Mistake{lineOf((*states)[mostInputEntries]), fits.error().message()};
    }
    ControllerScript script;
    script.path = path;
    StateIndex index;
    std::vector<Targets> targets;
    for (const toml::node& node : *states) {
        const toml::table* table = node.as_table();
        if (table == nullptr) {
            throw Mistake{lineOf(node), "state must be a [[state]] table"};
        }
        checkKeys(*table, {"name", "outputs", "transition"}, "a state");
        ControllerScript::State state;
        state.name = stringIn(*table, "name", lineOf(*table), "a state");
        // A name made up of blanks and tabs counts as empty too.
        if (state.name.find_first_not_of(" \t") == std::string::npos) {
            throw Mistake{lineOf(*table->get("name")), "a state needs a name that is not empty"};
        }
        // The size before the push below is the index this state will have: the third state is
        // entered as 2. emplace() leaves an existing name alone and returns false, which reveals a
        // duplicate.
        if (!index.emplace(state.name, script.states.size()).second) {
            throw Mistake{lineOf(*table), "a second state named \"" + state.name + "\""};
        }
        state.outputs = outputsIn(*table, state.name);
        targets.push_back(readTransitions(*table, state.transitions));
        script.states.push_back(std::move(state));
    }
    linkTransitions(script, targets, index);
    // Optional: without it script.initial keeps its default. A value that is not a string is
    // refused like an unknown name.
    if (const toml::node* initial = document.get("initial")) {
        const auto found = initial->is_string() ? index.find(**initial->as_string()) : index.end();
        if (found == index.end()) {
            throw Mistake{lineOf(*initial), "initial names no state"};
        }
        script.initial = found->second;
    }
    checkConditions(script);
    return script;
}

} // namespace

Expected<std::shared_ptr<const ControllerScript>> parseControllerScript(std::string_view text,
                                                                        const std::string& path) {
    return toml_reading::parseFile<std::shared_ptr<const ControllerScript>>(
        text, path, [&path](const toml::table& document) {
            return std::make_shared<const ControllerScript>(readScript(document, path));
        });
}

Expected<std::shared_ptr<const ControllerScript>> loadControllerScript(const std::string& path) {
    const auto text = readInputFile(path, "controller script");
    if (!text) {
        return text.error();
    }
    return parseControllerScript(*text, path);
}

// `script` must not be null, as its initial state is read at once.
ScriptController::ScriptController(VirtualPort& port, std::shared_ptr<const ControllerScript> script)
    : m_port(port)
    , m_script(std::move(script))
    , m_state(m_script->initial) {
    // These point into this object, so scan() only has to renew m_d and m_timer for the conditions
    // to see new values. A copied controller's conditions would still read the original's.
    const auto variables = scriptVariables(m_d, m_timer);
    for (const ControllerScript::State& state : m_script->states) {
        std::vector<CompiledTransition> compiled;
        for (const ControllerScript::Transition& t : state.transitions) {
            // Dereferenced without a check: this relies on the script having passed
            // checkConditions(), which compiled the same text against the same names.
            compiled.push_back({*Condition::compile(t.when, variables), t.to});
        }
        m_transitions.push_back(std::move(compiled));
    }
}

const std::string& ScriptController::stateName() const {
    return m_script->states[m_state].name;
}

void ScriptController::scan() {
    // Read once per scan, so that every condition judges the same inputs.
    m_inputs = m_port.dataLines();
    for (std::size_t i = 0; i < m_d.size(); ++i) {
        // The shift binds tighter than the mask, so this picks bit i: inputs of 0x05 make d0 and
        // d2 1.0 and the others 0.0.
        m_d[i] = (static_cast<unsigned>(m_inputs) >> i & 1U) != 0 ? 1.0 : 0.0;
    }
    // Time in the state is counted in scans, not taken from a clock, so it follows the run's pace.
    m_timer = std::chrono::duration<double>(VirtualController::scanInterval).count() * m_scansInState;
    ++m_scansInState;
    // The first condition that holds wins, so the order in the script is the priority. The new
    // state's own conditions wait for the next scan, which keeps a loop of true conditions from
    // spinning here.
    for (const CompiledTransition& t : m_transitions[m_state]) {
        if (t.when.holds()) {
            m_state = t.to;
            // The scan that enters a state counts as its first: the next one sees a timer of one
            // interval, and the fifth after the entry sees five.
            m_scansInState = 1;
            break;
        }
    }
    // Taken after the transition, so a new state's outputs are driven in the very scan that enters
    // it.
    m_outputs = m_script->states[m_state].outputs;
    m_port.driveStatus(signal::statusByteFor(m_outputs));
}

} // namespace pasteurizer
