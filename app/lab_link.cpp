/*
 * Links a run to an MQTT publisher in both directions. Outward, the feed follows the run, its
 * checker and its fault layer and fills a channel that the publisher empties; inward, each broker
 * command is posted to the run's command queue. The constructor hooks up the feed, start() creates
 * the publisher, and stop() or the destructor ends it.
 */
#include "app/lab_link.h"

#include "app/wired_run.h"
#include "run/lab/lab_command.h"
#include "run/lab/lab_feed.h"
#include "run/lab/mqtt/lab_publisher.h"

#include <optional>

namespace pasteurizer {

namespace {
// Records the run's thread may get ahead of the publisher by: a minute of events at the busiest.
constexpr std::size_t ringRecords = 1024;
} // namespace

// Member order matters: the feed is built on the channel, and the publisher, declared last, is
// destroyed before the channel it uses.
struct LabLink::Parts {
    Parts(const lab::LabSettings& settings_, WiredRun& wired_)
        : settings(settings_)
        , wired(wired_)
        , channel(ringRecords)
        , feed(wired_.run, channel) {}

    lab::LabSettings settings;
    WiredRun& wired;
    lab::LabChannel channel;
    lab::LabFeed feed;
    std::optional<lab::LabPublisher> publisher;
};

LabLink::LabLink(const lab::LabSettings& settings, WiredRun& wired)
    : m_parts(std::make_unique<Parts>(settings, wired)) {
    Parts& parts = *m_parts;
    if (wired.checker) {
        parts.feed.follow(*wired.checker);
    }
    parts.feed.follow(wired.faultLayer);
    wired.run.addDisplay(parts.feed);
    wired.run.addObserver(parts.feed);
}

LabLink::~LabLink() {
    stop();
}

bool LabLink::start(RunCommands& commands, std::function<void(bool)> connection) {
    Parts& parts = *m_parts;
    // A command from the broker runs on the run's thread, as a window's click does.
    auto obey = [&parts, &commands](const lab::LabCommand& command) {
        // The command is copied into the posted task, which may run after the publisher's
        // reference to it has gone.
        commands.post([&parts, command] {
            if (auto done = lab::applyLabCommand(command, parts.wired.run, parts.wired.faultLayer); !done) {
                printProblem("lab: the fault was not armed: " + done.error().message());
            }
            if (command.action == lab::LabCommand::Action::Fault ||
                command.action == lab::LabCommand::Action::ClearFaults) {
                parts.feed.faultsArmed();
            }
        });
    };
    parts.publisher.emplace(parts.settings, parts.channel, std::move(obey), printProblem,
                            std::move(connection));
    if (auto started = parts.publisher->start(); !started) {
        printProblem(started.error().message());
        // Leaves the optional empty, so a later stop() does nothing.
        parts.publisher.reset();
        return false;
    }
    return true;
}

void LabLink::stop() {
    if (m_parts->publisher) {
        m_parts->publisher->stop();
    }
}

} // namespace pasteurizer
