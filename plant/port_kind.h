#pragma once

#include "plant/plant_readings.h"
#include "plant/port_driver.h"
#include "run/expected.h"

#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace pasteurizer {

/// An argument as an error message shows it: whole when short, cut to a readable length otherwise.
std::string shownArgument(std::string_view text);

/// The options a command line was given, by name (without the dashes), as a port kind reads its own.
class GivenOptions {
public:
    virtual ~GivenOptions() = default;
    [[nodiscard]] virtual bool isSet(std::string_view name) const = 0;
    /// The last value given; empty when the option was not given.
    [[nodiscard]] virtual std::string value(std::string_view name) const = 0;
    /// Every value given, in order.
    [[nodiscard]] virtual std::vector<std::string> values(std::string_view name) const = 0;
};

/// One option a port kind takes beside --port, as --help shows it.
struct PortOption {
    std::string_view name;   // without the dashes: "modbus-watchdog"
    const char* value;       // the name of its value in --help ("MS"); null for a flag
    const char* help;        // what it does
    bool repeatable = false; // may be given more than once (its values add up)
    /// What a lab's defaults file may set it to: true when `text` is a value it takes; null for any.
    bool (*accepts)(std::string_view text) = nullptr;
};

/// The parts of a running port kind: the driver the plant starts, what it needs before threads start,
/// and what the run wires around it.
///
/// Threads: the factory, prepare(), setReadings() and setStartButton() run on the program's main thread
/// before the run starts (and setReadings(nullptr), setStartButton({}) after it ends); the driver's
/// calls and the controller's scan come from the thread that ticks the run. A port served from a thread
/// of its own reads the readings and presses START there: the readings must be safe to read from any
/// thread, and the press must hand itself to the run's thread.
class PortInstance {
public:
    virtual ~PortInstance() = default;
    PortInstance() = default;
    PortInstance(const PortInstance&) = delete;
    PortInstance& operator=(const PortInstance&) = delete;

    /// The driver the plant's start-up starts.
    [[nodiscard]] virtual PortDriver& driver() = 0;
    /// What must happen while the program has one thread, before the window toolkit starts (a file read,
    /// a capability asked for); the Failure says why when the port cannot be reached.
    [[nodiscard]] virtual Expected<void> prepare() { return {}; }
    /// Where a port that publishes plant readings takes them from; must outlive their use.
    virtual void setReadings(const PlantReadings* /*readings*/) {}
    /// What a port with a START coil presses when a controller writes it; must outlive the port's use.
    virtual void setStartButton(const std::function<void()>& /*press*/) {}

    /// A controller inside the program that the run scans on its own clock.
    struct Controller {
        /// One scan, given the run's time in microseconds.
        std::function<void(std::int64_t runMicroseconds)> scan;
        /// How often it scans on the run's clock; none: at the plant's own scan period.
        std::optional<std::chrono::microseconds> period;
        /// Scanned before every plant tick, never skipped when the run catches up (a simulated MCU, whose
        /// time must not jump).
        bool everyTick = false;
    };
    /// True for a port with a serial line of its own (a simulated board's UART).
    [[nodiscard]] virtual bool hasSerialLine() const { return false; }
    /// Where each line the port's serial line sends goes, on the thread that ticks the run; empty to stop.
    virtual void setSerialOutput(const std::function<void(std::string_view)>& /*line*/) {}
    /// Where the port's notes go (what the controller did that the bench does not wire, once for each
    /// kind), on the thread that ticks the run; empty to stop.
    virtual void setNoteOutput(const std::function<void(std::string_view)>& /*note*/) {}
    /// Sends `text` to the port's serial line (a simulated board's RX), on the thread that ticks the run.
    /// How many bytes it took: none without a serial line, fewer than given when its buffer is full.
    virtual std::size_t sendSerial(std::string_view /*text*/) { return 0; }
    /// The controller this port runs on the simulator's clock; none for a controller outside.
    [[nodiscard]] virtual std::optional<Controller> controller() { return std::nullopt; }

    /// A part of this kind a front end shows (the virtual bench's controller, a simulated board); null
    /// when the kind has no part of type T.
    template <class T> [[nodiscard]] T* part() const {
        for (const auto& [type, pointer] : m_parts) {
            if (type == std::type_index(typeid(T))) {
                return static_cast<T*>(pointer);
            }
        }
        return nullptr;
    }

protected:
    /// Offers `part` to front ends as a T; it must live as long as this instance.
    template <class T> void offer(T& part) { m_parts.emplace_back(std::type_index(typeid(T)), &part); }

private:
    std::vector<std::pair<std::type_index, void*>> m_parts;
};

/// A port that is its driver alone.
class DriverPort : public PortInstance {
public:
    explicit DriverPort(std::unique_ptr<PortDriver> driver)
        : m_driver(std::move(driver)) {}
    [[nodiscard]] PortDriver& driver() override { return *m_driver; }

private:
    std::unique_ptr<PortDriver> m_driver;
};

/// A kind of port --port reaches: its name, its grammar, its options, its help, its factory and its
/// capabilities. Each kind registers one of these from its own folder.
struct PortKind {
    /// The name --port gives it, before the first colon: "modbus-rtu".
    std::string_view name;
    /// Its --port grammar, as the list of choices shows it: "modbus-rtu:DEVICE[:BAUD[:PARITY[:STOPBITS]]]".
    std::string_view grammar;
    /// Its paragraph in the help of --port, starting with its grammar.
    std::string_view help;
    /// Its own options beside --port, in the order --help lists them. An option two kinds take is
    /// declared by both (with the same value name and help).
    std::vector<PortOption> options;
    /// The settings a plain --port NAME gives.
    std::function<std::any()> defaults;
    /// Reads the part of a --port value after "NAME:" (none without a colon) into `settings`; a bad one
    /// fails with the text that tells the user what is wrong.
    std::function<Expected<void>(std::optional<std::string_view> argument, std::any& settings)> readArgument;
    /// Reads its own options (given only with this kind: the registry refuses them otherwise) into
    /// `settings`; `port` is the --port value as given. Null when it has none to read.
    std::function<Expected<void>(const GivenOptions& given, std::string_view port, std::any& settings)>
        readOptions;
    /// Makes the port from its settings, on the main thread.
    std::function<std::unique_ptr<PortInstance>(const std::any& settings)> make;
    /// Its controller runs on the simulator's clock, so --speed may change the clock's pace: how
    /// --speed names it ("the virtual bench"); empty for a controller in real time.
    std::string_view onTheSimulatorsClock;
    /// When the part after "NAME:" is a board's firmware file: the file chooser's filter for such files
    /// ("Firmware (*.hex *.elf)"), and a failed start-up offers to choose another; empty otherwise.
    std::string_view firmwareFiles{};
};

} // namespace pasteurizer
