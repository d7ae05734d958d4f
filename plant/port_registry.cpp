/*
 * Holds the port kinds and turns the command line into a choice among them. Kinds are added first;
 * parse() then picks one by the name before the colon and fills its settings from the defaults and
 * the argument, and readOptions() lays the kind's own options over those same settings. Help and
 * error texts are built from the registered kinds, so a new kind appears in them without a change
 * here.
 */
#include "plant/port_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace pasteurizer {

namespace {

// "a, b or c".
std::string listed(const std::vector<std::string>& items, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            // The last separator differs from the others: with two items only `last` is used, with
            // one item none, and an empty list gives an empty text.
            text += i + 1 == items.size() ? std::string(last) : std::string(", ");
        }
        text += items[i];
    }
    return text;
}

} // namespace

std::string shownArgument(std::string_view text) {
    constexpr std::size_t longest = 60;
    if (text.size() <= longest) {
        return std::string(text);
    }
    // Cut at a whole UTF-8 character.
    std::size_t cut = longest;
    // A byte of the form 10xxxxxx continues a character, so a cut there would split it. If a
    // two-byte character fills bytes 59 and 60, the cut moves from 60 back to 59.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    return std::string(text.substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
}

Expected<void> PortRegistry::add(PortKind kind) {
    if (find(kind.name) != nullptr) {
        return Failure("two port kinds are named \"" + std::string(kind.name) + "\"");
    }
    // Kinds may share an option, but options() keeps only its first declaration. They must
    // therefore agree on whether it repeats and whether it takes a value; differing help texts are
    // not refused.
    for (const PortOption& mine : kind.options) {
        // The new kind is not in m_kinds yet, so this finds only declarations of kinds added
        // earlier.
        const PortOption* known = option(mine.name);
        if (known != nullptr &&
            (known->repeatable != mine.repeatable || (known->value == nullptr) != (mine.value == nullptr))) {
            return Failure("port kind \"" + std::string(kind.name) + "\" declares --" +
                           std::string(mine.name) + " unlike the kinds before it");
        }
    }
    m_kinds.push_back(std::move(kind));
    return {};
}

const PortKind* PortRegistry::find(std::string_view name) const {
    const auto found = std::find_if(m_kinds.begin(), m_kinds.end(),
                                    [name](const PortKind& kind) { return kind.name == name; });
    return found != m_kinds.end() ? &*found : nullptr;
}

std::vector<PortOption> PortRegistry::options() const {
    std::vector<PortOption> all;
    for (const PortKind& kind : m_kinds) {
        for (const PortOption& option : kind.options) {
            // The first kind to declare a name wins, which keeps the order of registration and
            // lists a shared option once.
            if (std::none_of(all.begin(), all.end(),
                             [&](const PortOption& o) { return o.name == option.name; })) {
                all.push_back(option);
            }
        }
    }
    return all;
}

const PortOption* PortRegistry::option(std::string_view name) const {
    for (const PortKind& kind : m_kinds) {
        for (const PortOption& option : kind.options) {
            if (option.name == name) {
                return &option;
            }
        }
    }
    return nullptr;
}

std::vector<std::string_view> PortRegistry::kindsTaking(std::string_view name) const {
    std::vector<std::string_view> names;
    for (const PortKind& kind : m_kinds) {
        if (std::any_of(kind.options.begin(), kind.options.end(),
                        [name](const PortOption& o) { return o.name == name; })) {
            names.push_back(kind.name);
        }
    }
    return names;
}

std::string PortRegistry::choices() const {
    std::vector<std::string> grammars;
    for (const PortKind& kind : m_kinds) {
        grammars.emplace_back(kind.grammar);
    }
    return "use " + listed(grammars, " or ");
}

Expected<PortChoice> PortRegistry::parse(std::string_view text) const {
    const auto colon = text.find(':');
    // Without a colon the position is npos, and substr() then gives the whole text as the name.
    const PortKind* kind = find(text.substr(0, colon));
    if (kind == nullptr) {
        return Failure("unknown port \"" + shownArgument(text) + "\": " + choices());
    }
    std::any settings = kind->defaults();
    // "NAME" gives no argument, while "NAME:" gives an empty one; the kind's reader can tell the
    // two apart.
    const auto argument =
        colon != std::string_view::npos ? std::optional(text.substr(colon + 1)) : std::nullopt;
    if (auto read = kind->readArgument(argument, settings); !read) {
        return std::move(read).error();
    }
    return PortChoice(*kind, std::move(settings));
}

Expected<void> PortRegistry::readOptions(const GivenOptions& given, std::string_view port,
                                         PortChoice& choice) const {
    // An option that was given but that the chosen kind does not take is refused before any option
    // is read, so the settings are still untouched on this failure.
    for (const PortOption& option : options()) {
        const auto takers = kindsTaking(option.name);
        if (!given.isSet(option.name) ||
            std::find(takers.begin(), takers.end(), choice.name()) != takers.end()) {
            continue;
        }
        // Names every kind that would take the option: for kinds a and b the text ends in "needs
        // --port a or --port b".
        std::vector<std::string> ports;
        ports.reserve(takers.size());
        for (const std::string_view taker : takers) {
            ports.push_back("--port " + std::string(taker));
        }
        return Failure("--" + std::string(option.name) + " needs " + listed(ports, " or "));
    }
    const PortKind& kind = choice.kind();
    // A kind without a reader succeeds here, as calling an empty std::function would throw.
    return kind.readOptions ? kind.readOptions(given, port, choice.anySettings()) : Expected<void>();
}

std::string PortRegistry::onTheSimulatorsClock() const {
    std::vector<std::string> kinds;
    for (const PortKind& kind : m_kinds) {
        if (!kind.onTheSimulatorsClock.empty()) {
            kinds.push_back(std::string(kind.onTheSimulatorsClock) + " (--port " + std::string(kind.name) +
                            ")");
        }
    }
    return listed(kinds, " or ");
}

void registerPortKind(PortRegistry& registry, PortKind kind) {
    // A clash between kinds lies in the program, not in the user's input, so it ends the program
    // at once instead of being returned.
    if (const auto added = registry.add(std::move(kind)); !added) {
        std::fprintf(stderr, "pasteurizer-sim: %s\n", added.error().message().c_str());
        std::abort();
    }
}

} // namespace pasteurizer
