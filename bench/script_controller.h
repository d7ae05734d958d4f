#pragma once

#include "bench/bench_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/expected.h"
#include "run/signals/condition.h"

#include <array>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace pasteurizer {

/// A controller program written as a small state machine in a TOML file: its states, the outputs each
/// state turns on, and the transitions out of each on conditions over the inputs (d0 to d7, start) and
/// `timer`, the seconds spent in the state.
struct ControllerScript {
    struct Transition {
        std::string when;
        std::size_t to = 0;
        int line = 0;
    };
    struct State {
        std::string name;
        signal::ControllerOutputs outputs;
        std::vector<Transition> transitions;
    };
    std::string path;
    std::vector<State> states;
    std::size_t initial = 0;
};

/// Reads and checks a controller script: every state named once, every transition to a known state,
/// every condition compiled. On a mistake, "FILE:LINE: what is wrong".
Expected<std::shared_ptr<const ControllerScript>> loadControllerScript(const std::string& path);
/// The same from text, `path` naming it in messages.
Expected<std::shared_ptr<const ControllerScript>> parseControllerScript(std::string_view text,
                                                                        const std::string& path);

/// Runs a controller script on the virtual port. Like a PLC it works in scans: each scan reads every
/// input, takes the first transition of the present state whose condition holds (one per scan), and
/// drives the outputs of the state it is then in.
class ScriptController final : public BenchController {
public:
    ScriptController(VirtualPort& port, std::shared_ptr<const ControllerScript> script);

    void scan() override;
    [[nodiscard]] std::uint8_t inputs() const override { return m_inputs; }
    [[nodiscard]] signal::ControllerOutputs outputs() const override { return m_outputs; }
    /// The name of the present state.
    [[nodiscard]] const std::string& stateName() const;

private:
    struct CompiledTransition {
        Condition when;
        std::size_t to;
    };

    VirtualPort& m_port;
    std::shared_ptr<const ControllerScript> m_script;
    std::array<double, 8> m_d{};
    double m_timer = 0; // seconds in the present state
    std::vector<std::vector<CompiledTransition>> m_transitions;
    std::size_t m_state;
    std::uint32_t m_scansInState = 0;
    std::uint8_t m_inputs = 0;
    signal::ControllerOutputs m_outputs;
};

} // namespace pasteurizer
