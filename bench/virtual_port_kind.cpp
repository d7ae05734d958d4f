// The virtual bench's kind of --port: a controller inside the program, on the virtual port.
#include "bench/virtual_port_kind.h"

#include "plant/drivers/virtual_port.h"
#include "plant/port_registry.h"

#include <variant>

namespace pasteurizer {
namespace {

// The virtual port and the controller wired to it: the built-in one (offered as a VirtualController)
// or a script (offered as a ScriptController).
class VirtualBench final : public PortInstance {
public:
    explicit VirtualBench(const VirtualBenchSettings& settings) {
        // A script, when there is one, wins over the mode.
        if (settings.script) {
            auto script = std::make_unique<ScriptController>(m_port, settings.script);
            // Offered while the pointer still has the concrete type: the move below leaves it
            // null, and m_controller knows only the base class.
            offer(*script);
            m_controller = std::move(script);
        } else {
            auto builtIn = std::make_unique<VirtualController>(m_port, settings.mode);
            offer(*builtIn);
            m_controller = std::move(builtIn);
        }
        offer<BenchController>(*m_controller);
    }

    [[nodiscard]] PortDriver& driver() override { return m_port; }
    [[nodiscard]] std::optional<Controller> controller() override {
        // The callback holds a bare pointer, so it must not run once this bench is destroyed. It
        // ignores the time it is handed, and scripts are scanned at the built-in controller's 25
        // ms too.
        return Controller{[bench = m_controller.get()](std::int64_t /*now*/) { bench->scan(); },
                          VirtualController::scanInterval, false};
    }

private:
    VirtualPort m_port;
    std::unique_ptr<BenchController> m_controller; // wired to the port: goes first
};

// Edits the settings inside the any in place. With no argument they stay as they came, which from
// the registered defaults means automatic and no script. The cast throws std::bad_any_cast if the
// any holds another type.
Expected<void> readVirtual(std::optional<std::string_view> argument, std::any& any) {
    auto& settings = std::any_cast<VirtualBenchSettings&>(any);
    if (!argument) {
        return {};
    }
    if (*argument == "auto") {
        settings.mode = ControllerMode::Automatic;
    } else if (*argument == "manual") {
        settings.mode = ControllerMode::Manual;
    } else if (argument->starts_with("script:") && argument->size() > 7) {
        // The prefix is seven characters long, so script:a.toml loads a.toml, while a bare script:
        // has no file name and ends in the failure below.
        auto script = loadControllerScript(std::string(argument->substr(7)));
        // The loader's own error goes back to the caller, and settings.script is left as it was.
        if (!script) {
            return std::move(script).error();
        }
        settings.script = *std::move(script);
    } else {
        return Failure("--port virtual takes auto, manual or script:FILE, such as virtual:manual");
    }
    return {};
}

} // namespace

void registerVirtualPortKind(PortRegistry& registry) {
    registerPortKind(
        registry,
        PortKind{
            .name = "virtual",
            .grammar = "virtual[:auto|manual|script:FILE]",
            .help = "virtual[:auto|manual] the virtual bench, no hardware: a built-in controller that runs "
                    "the batch program (auto, the default) or whose outputs you switch by hand (manual); "
                    "virtual:script:FILE the virtual bench running a controller script, a state machine in a "
                    "TOML file (examples/controllers/, docs/grading.md)",
            .options = {},
            .defaults = [] { return std::any(VirtualBenchSettings{}); },
            .readArgument = readVirtual,
            .readOptions = nullptr,
            .make = [](const std::any& settings) -> std::unique_ptr<PortInstance> {
                // Each call builds a bench with its own port and controller, while the parsed
                // script is shared through its pointer, not copied.
                return std::make_unique<VirtualBench>(std::any_cast<const VirtualBenchSettings&>(settings));
            },
            .onTheSimulatorsClock = "the virtual bench",
        });
}

} // namespace pasteurizer
