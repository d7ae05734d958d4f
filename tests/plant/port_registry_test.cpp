// The port kinds' registry: what --port and the kinds' options read, and the mistakes a registration can
// make, with kinds made here as a new kind's folder would make its own.

#include "plant/port_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

namespace pasteurizer {
namespace {

// A command line's options by name.
class Given final : public GivenOptions {
public:
    // A multimap keeps an option that is given more than once, each time with its own value.
    Given(std::initializer_list<std::pair<const std::string, std::string>> options)
        : m_options(options) {}
    [[nodiscard]] bool isSet(std::string_view name) const override {
        return m_options.contains(std::string(name));
    }
    // The last value given wins; an option that wasn't given yields an empty string, so isSet is
    // needed to tell it from one given with an empty value.
    [[nodiscard]] std::string value(std::string_view name) const override {
        const auto all = values(name);
        return all.empty() ? std::string() : all.back();
    }
    // Equal keys stay in insertion order in a multimap, so the values come back in the order they
    // were given, which value() relies on to find the last.
    [[nodiscard]] std::vector<std::string> values(std::string_view name) const override {
        std::vector<std::string> all;
        const auto [from, to] = m_options.equal_range(std::string(name));
        for (auto it = from; it != to; ++it) {
            all.push_back(it->second);
        }
        return all;
    }

private:
    std::multimap<std::string, std::string> m_options;
};

// A loopback port: what is written to the data register reads back on the status register.
class Loopback final : public PortDriver {
public:
    Expected<void> start() override { return {}; }
    void stop() override {}
    // The port number is ignored in both directions, which is what lets a byte written to one
    // register be read from another.
    bool read(std::uint16_t /*port*/, std::uint32_t& value) override {
        value = m_byte;
        return true;
    }
    bool write(std::uint16_t /*port*/, std::uint32_t value) override {
        m_byte = value & 0xFFU;
        return true;
    }

private:
    std::uint32_t m_byte = 0;
};

// The defaults show whether a reader ran: "plain" and 0 remain until an argument or option
// replaces them.
struct LoopbackSettings {
    std::string label = "plain";
    int echo = 0;
};

// A kind as a folder of its own would register it: "loop[:LABEL]" with --loop-echo and --shared.
PortKind loopKind() {
    return PortKind{
        .name = "loop",
        .grammar = "loop[:LABEL]",
        .help = "loop[:LABEL] a loopback",
        .options = {PortOption{"loop-echo", "N", "With --port loop: the echo."},
                    PortOption{"shared", nullptr, "With --port loop or file: shared."}},
        .defaults = [] { return std::any(LoopbackSettings{}); },
        .readArgument = [](std::optional<std::string_view> argument, std::any& settings) -> Expected<void> {
            // No argument and an empty one differ: "loop" arrives as nullopt and keeps the default
            // label, while "loop:" arrives as an empty string and is refused.
            if (argument && argument->empty()) {
                return Failure("--port loop takes a label");
            }
            if (argument) {
                // The cast is to a reference, so the label is written into the caller's settings
                // and not into a copy. It throws std::bad_any_cast if the any holds another type,
                // so defaults must produce LoopbackSettings.
                std::any_cast<LoopbackSettings&>(settings).label = std::string(*argument);
            }
            return {};
        },
        .readOptions = [](const GivenOptions& given, std::string_view /*port*/,
                          std::any& settings) -> Expected<void> {
            if (given.isSet("loop-echo")) {
                std::any_cast<LoopbackSettings&>(settings).echo = std::stoi(given.value("loop-echo"));
            }
            return {};
        },
        .make = [](const std::any& /*settings*/) -> std::unique_ptr<PortInstance> {
            return std::make_unique<DriverPort>(std::make_unique<Loopback>());
        },
        .onTheSimulatorsClock = {},
    };
}

// Starts from the loop kind, so it keeps that kind's defaults, argument reader and make. "shared"
// is declared exactly as there, which lets both kinds register it, and readOptions is null to
// cover a kind with no option reader.
PortKind fileKind() {
    PortKind kind = loopKind();
    kind.name = "file";
    kind.grammar = "file:FILE";
    kind.options = {PortOption{"shared", nullptr, "With --port loop or file: shared."}};
    kind.readOptions = nullptr;
    kind.onTheSimulatorsClock = "a file";
    return kind;
}

// Loop goes in before file, and the tests below depend on that order in messages and lists. EXPECT
// is used because ASSERT can't return from a function that has a result.
PortRegistry twoKinds() {
    PortRegistry registry;
    EXPECT_TRUE(registry.add(loopKind()));
    EXPECT_TRUE(registry.add(fileKind()));
    return registry;
}

TEST(PortRegistry, TwoKindsOfOneNameOrAnOptionDeclaredTwoWaysAreRefusedAtRegistration) {
    PortRegistry registry = twoKinds();
    EXPECT_EQ(registry.add(loopKind()).error().message(), "two port kinds are named \"loop\"");

    // The new name gets past the duplicate check, so the refusal comes from "shared" alone: it
    // takes a value here and none in the kinds before.
    PortKind clash = fileKind();
    clash.name = "clash";
    clash.options = {PortOption{"shared", "VALUE", "Takes a value here."}};
    EXPECT_EQ(registry.add(clash).error().message(),
              "port kind \"clash\" declares --shared unlike the kinds before it");
    // A refused registration leaves nothing behind: the count is still 2 and the name can't be
    // found.
    EXPECT_EQ(registry.kinds().size(), 2U);
    EXPECT_EQ(registry.find("clash"), nullptr);
}

TEST(PortRegistry, AnUnknownKindListsTheKindsRegisteredInTheirOrder) {
    const PortRegistry registry = twoKinds();
    const auto parsed = registry.parse("serial:/dev/ttyS0");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "unknown port \"serial:/dev/ttyS0\": use loop[:LABEL] or file:FILE");
}

TEST(PortRegistry, AValueIsReadByItsKindIntoItsOwnSettings) {
    const PortRegistry registry = twoKinds();
    const auto plain = *registry.parse("loop");
    EXPECT_EQ(plain.name(), "loop");
    EXPECT_EQ(plain.settings<LoopbackSettings>().label, "plain");
    // The argument begins after the first colon, and later colons belong to it:
    // "loop:bench-3:left" gives the label "bench-3:left".
    const auto labelled = *registry.parse("loop:bench-3:left");
    EXPECT_EQ(labelled.settings<LoopbackSettings>().label, "bench-3:left");
    EXPECT_EQ(registry.parse("loop:").error().message(), "--port loop takes a label");
}

TEST(PortRegistry, AKindsOptionWithAnotherKindsPortIsRefusedNamingTheKindsThatTakeIt) {
    const PortRegistry registry = twoKinds();
    auto file = *registry.parse("file:x");
    EXPECT_EQ(registry.readOptions(Given{{"loop-echo", "3"}}, "file:x", file).error().message(),
              "--loop-echo needs --port loop");
    // The file kind declares "shared" itself, so the option is accepted, and its null readOptions
    // must not be called on the way.
    EXPECT_TRUE(registry.readOptions(Given{{"shared", ""}}, "file:x", file));

    // A third kind that declares no options is needed here, because both loop and file accept
    // "shared"; the refusal then has to name the two of them, in registration order.
    PortRegistry three = twoKinds();
    PortKind other = fileKind();
    other.name = "other";
    other.options = {};
    ASSERT_TRUE(three.add(other));
    auto chosen = *three.parse("other");
    EXPECT_EQ(three.readOptions(Given{{"shared", ""}}, "other", chosen).error().message(),
              "--shared needs --port loop or --port file");

    auto loop = *registry.parse("loop");
    ASSERT_TRUE(registry.readOptions(Given{{"loop-echo", "3"}}, "loop", loop));
    EXPECT_EQ(loop.settings<LoopbackSettings>().echo, 3);
}

TEST(PortRegistry, EveryOptionIsListedOnceAndTheSimulatorsClockNamesItsKinds) {
    const PortRegistry registry = twoKinds();
    const auto options = registry.options();
    // The two kinds make three declarations, but "shared" is common to both and counts once,
    // leaving 2.
    ASSERT_EQ(options.size(), 2U);
    EXPECT_EQ(options[0].name, "loop-echo");
    EXPECT_EQ(options[1].name, "shared");
    // The loop kind leaves its text empty and so doesn't appear.
    EXPECT_EQ(registry.onTheSimulatorsClock(), "a file (--port file)");
}

TEST(PortRegistry, ANewKindIsReachedThroughItsOneRegistration) {
    const PortRegistry registry = twoKinds();
    // Goes from the parsed choice to a working port by way of the kind's own make, with no mention
    // of the concrete driver. 0x5A fits in a byte, so the loopback's mask leaves it unchanged.
    const auto choice = *registry.parse("loop");
    const auto port = choice.kind().make(choice.anySettings());
    ASSERT_TRUE(port->prepare());
    ASSERT_TRUE(port->driver().start());
    ASSERT_TRUE(port->driver().write(888, 0x5A));
    std::uint32_t status = 0;
    ASSERT_TRUE(port->driver().read(889, status));
    EXPECT_EQ(status, 0x5AU);
    EXPECT_EQ(port->part<Loopback>(), nullptr); // it offers no part to the front ends
}

} // namespace
} // namespace pasteurizer
