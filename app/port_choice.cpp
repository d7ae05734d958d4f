/*
 * Binds the port kinds registered in this build to the choice parsed from text and the port made
 * from it.
 */
#include "app/port_choice.h"

namespace pasteurizer {

// The generated list of the registrations this build compiles (cmake/PortKinds.cmake).
void registerBuiltPortKinds(PortRegistry& registry);

// Built once, on the first call, and shared from then on.
const PortRegistry& builtPortKinds() {
    static const PortRegistry registry = [] {
        PortRegistry built;
        registerBuiltPortKinds(built);
        return built;
    }();
    return registry;
}

// The first registered kind is the default, so registration order decides it, and at least one
// kind must be registered.
PortChoice::PortChoice()
    : PortChoice(builtPortKinds().kinds().front(), builtPortKinds().kinds().front().defaults()) {}

Expected<PortChoice> parsePortChoice(std::string_view text) {
    return builtPortKinds().parse(text);
}

PortConnection::PortConnection(const PortChoice& choice)
    : m_port(choice.kind().make(choice.anySettings())) {}

PortConnection::~PortConnection() = default;

std::string startUpFailureMessage(const Failure& failure) {
    const std::string& reason = failure.message();
    return "pasteurizer-sim: the port driver did not start" + (reason.empty() ? "" : ": " + reason) + "\n";
}

} // namespace pasteurizer
