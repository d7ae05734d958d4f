#pragma once

#include "plant/port_kind.h"
#include "run/expected.h"

#include <any>
#include <string>
#include <string_view>
#include <vector>

namespace pasteurizer {

class PortRegistry;

/// How the simulator reaches the controller, as the user chose it with --port: the kind, and the
/// settings its --port value and its options gave.
class PortChoice {
public:
    /// The first kind of the built ones (the parallel port through ppdev) with its defaults.
    PortChoice();
    PortChoice(const PortKind& kind, std::any settings)
        : m_kind(&kind)
        , m_settings(std::move(settings)) {}

    [[nodiscard]] const PortKind& kind() const { return *m_kind; }
    /// The name --port gives the kind: "ppdev", "modbus-rtu".
    [[nodiscard]] std::string_view name() const { return m_kind->name; }
    /// The kind's settings, of the type its registration keeps (std::bad_any_cast for another).
    template <class T> [[nodiscard]] const T& settings() const { return std::any_cast<const T&>(m_settings); }
    template <class T> [[nodiscard]] T& settings() { return std::any_cast<T&>(m_settings); }
    [[nodiscard]] const std::any& anySettings() const { return m_settings; }
    [[nodiscard]] std::any& anySettings() { return m_settings; }

private:
    const PortKind* m_kind;
    std::any m_settings;
};

/// The port kinds a build can reach, in the order they were registered (the order of --help and of
/// the list of choices).
class PortRegistry {
public:
    /// Adds `kind`; fails with the text that says why not when a kind of that name is already there, or
    /// when an option it shares with another kind is declared differently.
    [[nodiscard]] Expected<void> add(PortKind kind);

    [[nodiscard]] const std::vector<PortKind>& kinds() const { return m_kinds; }
    [[nodiscard]] const PortKind* find(std::string_view name) const;

    /// Every kind's options, each once, in the order the kinds declare them.
    [[nodiscard]] std::vector<PortOption> options() const;
    /// The option named `name` of any kind; null when no built kind takes it.
    [[nodiscard]] const PortOption* option(std::string_view name) const;
    /// The names of the kinds that take the option `name`, in registration order.
    [[nodiscard]] std::vector<std::string_view> kindsTaking(std::string_view name) const;

    /// "use ppdev[:DEVICE], ioport[:BASE] or virtual[...]": the grammar of every built kind.
    [[nodiscard]] std::string choices() const;
    /// Reads a --port value "NAME[:ARGUMENT]"; a bad value fails with the text that tells the user what
    /// is wrong.
    [[nodiscard]] Expected<PortChoice> parse(std::string_view text) const;
    /// Reads the options of the kinds: one given with a port of a kind that does not take it is refused
    /// ("--gpio-map needs --port gpio"), then the chosen kind reads its own. `port` is the --port value as
    /// given. Fails with the text that tells the user what is wrong, if anything is.
    [[nodiscard]] Expected<void> readOptions(const GivenOptions& given, std::string_view port,
                                             PortChoice& choice) const;
    /// "--speed needs the virtual bench (--port virtual) or ...": the kinds on the simulator's clock.
    [[nodiscard]] std::string onTheSimulatorsClock() const;

private:
    std::vector<PortKind> m_kinds;
};

/// Adds `kind` to `registry` as a kind's registration does; a refused kind is a mistake of the build,
/// said on standard error before the program aborts.
void registerPortKind(PortRegistry& registry, PortKind kind);

/// The kinds this build reaches, registered once on first use by the registrations CMake lists
/// (pasteurizer_port_kind() in cmake/PortKinds.cmake).
const PortRegistry& builtPortKinds();

} // namespace pasteurizer
